#pragma once
// One libx264 encoder as the step of a CoalescingH264Session: encodes each
// frame it is given and hands the access unit to the frame handler.
//
//   auto step = X264EncodeStep::open(config, *x264Parameters(config, target), onFrame);
//   if (!step) ... EncoderErrc::kCannotOpen ...
//
// The access unit is what x264 wrote for the call, start codes and (on an
// IDR) SPS and PPS included, in the form the host reads (wireAccessUnit). A
// frame is an IDR when asked for, when the configured seconds have passed
// since the last IDR, and when x264's key-frame interval in frames has: the
// step counts every picture it hands on, x264 only those it encoded.
//
// A frame that changed nowhere, once x264 has nothing left to refine, is not
// given to x264: the step writes an all-skip P picture of its own
// (h264_skip_splicer.h), the previous picture exactly, as x264 would have
// written it. Nothing is left to refine when x264's last frame was itself
// unchanged, at the quantiser floor, and kept every macroblock as it was
// (x264 says so through the hints it updates): below the floor the
// quantiser cannot go, and a macroblock hinted unchanged is skipped while
// its reference's quantiser is no finer than the frame's. So a coarse key
// frame is still refined by x264, and x264's reference when the picture
// next changes is an all-skip frame of its own, as without skip pictures
// (its motion search starts from its reference's vectors). What x264 does
// not see is the skip pictures' share of the rate: where the rate, not the
// floor, sets a key frame's quantiser, the key frame after skip pictures
// comes out somewhat coarser. Key frames and every frame that changed stay
// x264's.
//
// Where a P frame's changed area leaves macroblocks alone, x264 is told so
// (mb_info, with analyse.b_mb_info set in the parameters) and may skip them
// without analysis. The hints live in a buffer of the step's: x264 reads them
// only inside x264_encoder_encode when it delays no frame (zero latency,
// sliced threads), and the step gives none otherwise. x264's own
// mb_info_free is not used: with sliced threads the last slice's thread
// calls it while other slices may still be reading.
// Runs on the session's queue only.

#include <cstdint>
// x264.h uses the fixed-width integer types without including their header.
#include <x264.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "encode/h264_session.h"
#include "platform/x264/coalescing_h264_session.h"
#include "platform/x264/h264_skip_splicer.h"

namespace sky {

struct X264EncoderClose {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};
using X264Encoder = std::unique_ptr<x264_t, X264EncoderClose>;

struct X264StepOptions {
  // Off: every frame goes to x264 (the reference the skip pictures are held to).
  bool writeSkipPictures = true;
};

class X264EncodeStep final : public H264EncodeStep {
 public:
  // Null when x264 cannot open an encoder with `params`.
  static std::unique_ptr<X264EncodeStep> open(const H264Config& config, x264_param_t params,
                                              EncodedFrameHandler onFrame,
                                              X264StepOptions options = {});
  // `encoder` open, with parameters made from `config`.
  X264EncodeStep(X264Encoder encoder, const H264Config& config, EncodedFrameHandler onFrame,
                 X264StepOptions options = {});

  void setBitrate(int64_t bitrate, int64_t byteCap) override;
  void encode(const PixelBuffer& frame, uint64_t timeNs, bool forceKey,
              const ChangedArea& changed) override;

  // Frames handed on as skip pictures of the step's own.
  uint64_t skipPicturesWritten() const { return skipPicturesWritten_; }

 private:
  using RateFields = void (*)(int64_t bitrate, int64_t byteCap, int64_t byteCapWindowSeconds,
                              bool lowLatency, x264_param_t& p);
  // The running encoder's rate fields as `apply` sets them.
  void reconfigureRate(int64_t bitrate, int64_t byteCap, RateFields apply);
  // Gives a changed rate its own buffer back once it has settled.
  void settleRate(int64_t ptsUs);
  // After x264 put out a P frame: whether it left nothing to refine.
  bool refinedAsFarAsItGoes(const x264_picture_t& in, const x264_picture_t& out,
                            const ChangedArea& changed) const;

  X264Encoder encoder_;
  const bool lowLatency_;
  const int64_t byteCapWindowSeconds_;
  const int64_t keyIntervalUs_;      // 0: no time bound on the key-frame interval
  const int64_t keyIntervalFrames_;  // 0: no bound in frames
  const int quantiserFloor_;
  const bool writeSkipPictures_;
  EncodedFrameHandler onFrame_;
  // x264 takes per-macroblock hints and reads them within the encode call.
  const bool hintsInCall_;
  std::vector<uint8_t> macroblockInfo_;  // the hints of the frame being encoded
  // x264 failed a frame: what it holds as the previous picture is unknown, so
  // the next frame gets no hints.
  bool lostFrame_ = false;
  int64_t lastPtsUs_ = -1;
  // The rate of the last change, settling on a short buffer until the
  // picture time `settleAtUs_` (set by the first frame after the change).
  struct Settling {
    int64_t bitrate = 0;
    int64_t byteCap = 0;
    int64_t settleAtUs = -1;
  };
  std::optional<Settling> settling_;
  int64_t lastIdrUs_ = -1;
  int64_t picturesSinceIdr_ = 0;  // handed on after the last IDR
  // x264's last frame left nothing to refine, and no frame since changed.
  bool refined_ = false;
  SkipPictureSplicer splicer_;
  uint64_t skipPicturesWritten_ = 0;
  // The times of frames given to x264 and not yet out of it, oldest first
  // (x264 keeps their order: no reordering).
  std::deque<uint64_t> timesInFlight_;
};

}  // namespace sky
