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
// Every frame is held to the quantiser floor (X264StepOptions) but those
// that refine a picture gone still: once the picture has been unchanged for
// kX264RefineAfterStillNs after a change (or a key frame), each unchanged
// frame x264 encodes gets x264's
// own least quantiser, below the floor, until x264 keeps every macroblock
// of one at it, one comes out small, or X264StepOptions::refineFrames have
// (x264's buffer lets the first code only part of the refinement: x264
// raises the quantiser of its later rows). The frames after it are at the
// floor, above what the refined reference has, so x264 keeps their
// macroblocks and skip pictures take over: the refined picture costs
// nothing more while it stays. x264 cannot move its least quantiser
// while it runs, so the floor is the step's: after a frame that x264's rate
// control put at or below the floor, the next is given the floor as its
// quantiser (x264 may still raise rows of it for its buffer, never lower
// them). Where the rate keeps x264 above the floor nothing is forced: x264
// refines on its own. A refining frame refines only where the picture
// changed since it was last refined, and there only the macroblocks worth
// it (refinement_offsets.h: sharp edges and flat areas, not soft texture):
// elsewhere x264 is given its most quantiser (a per-macroblock offset), so
// that it keeps those macroblocks hinted unchanged without analysis, and a
// blinking cursor costs a cursor's refinement, not a desktop's. A key frame
// of a picture refined and unchanged since is itself coded at x264's least
// where that is worth it and at the floor elsewhere, so the refinement
// survives the key frame without being paid for again after it. The
// refining frames quantise with trellis (x264's
// rate-distortion choice of coefficients), which x264 may switch while it
// runs: it refines text in fewer frames and fewer bytes than deadzone
// rounding, at a CPU cost paid on those frames only.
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
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "encode/h264_session.h"
#include "platform/x264/coalescing_h264_session.h"
#include "platform/x264/h264_skip_splicer.h"
#include "platform/x264/x264_parameters.h"

namespace sky {

struct X264EncoderClose {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};
using X264Encoder = std::unique_ptr<x264_t, X264EncoderClose>;

struct X264StepOptions {
  // Off: every frame goes to x264 (the reference the skip pictures are held to).
  bool writeSkipPictures = true;
  // The least quantiser of every frame but the refinement of a still
  // picture, which gets x264's own least. At or below x264's own: no
  // refinement, x264's floor is the floor.
  int quantiserFloor = kX264MinQuantiser;
  // How many unchanged frames refine a picture gone still, at most.
  int refineFrames = kX264RefineFrames;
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
  // The quantiser of the last frame x264 put out; -1 before the first.
  int lastQuantiser() const { return lastQuantiser_; }

 private:
  using RateFields = void (*)(int64_t bitrate, int64_t byteCap, int64_t byteCapWindowSeconds,
                              bool lowLatency, x264_param_t& p);
  // The running encoder's parameters as `change` sets them, from the next
  // frame x264 encodes.
  void reconfigure(const std::function<void(x264_param_t&)>& change);
  // The running encoder's rate fields as `apply` sets them.
  void reconfigureRate(int64_t bitrate, int64_t byteCap, RateFields apply);
  // x264's trellis quantisation from the next frame on.
  void useTrellis(int trellis);
  // Gives a changed rate its own buffer back once it has settled.
  void settleRate(int64_t ptsUs);
  // After x264 put out a P frame of an unchanged picture: whether it kept
  // the picture as it was.
  bool keptEveryMacroblock(const x264_picture_t& in, const ChangedArea& changed) const;
  // The quantiser x264 is to use for a frame it is given, plus one; 0 for
  // its rate control's own. A change or a key frame starts a refinement.
  int quantiserPlusOne(bool idr, const ChangedArea& changed, uint64_t timeNs);
  // An unchanged frame at `timeNs` is to refine the picture: a refinement
  // waits, and the picture has been still long enough.
  bool refinementDue(uint64_t timeNs) const;

  X264Encoder encoder_;
  const bool lowLatency_;
  const int64_t byteCapWindowSeconds_;
  const int64_t keyIntervalUs_;      // 0: no time bound on the key-frame interval
  const int64_t keyIntervalFrames_;  // 0: no bound in frames
  const int refineQuantiser_;        // x264's own least
  const int quantiserFloor_;         // above refineQuantiser_, or no refinement
  const int refineFrames_;
  const int32_t fps_;
  const int baseTrellis_;  // the parameters' own
  const float aqStrength_;
  // Key frames at the floor get offsets that keep x264's variance-based
  // adaptive quantisation from taking them below it (floor_lift.h).
  const bool liftsKeyFrames_;
  const bool writeSkipPictures_;
  EncodedFrameHandler onFrame_;
  // x264 takes per-macroblock hints and reads them within the encode call.
  const bool hintsInCall_;
  int trellis_;           // asked of x264 for the next frame
  int64_t bitsPerFrame_;  // the rate's share of one frame
  // Asked of x264 for the next frame it encodes, not yet taken up.
  std::optional<x264_param_t> pending_;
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
  int lastQuantiser_ = -1;
  uint64_t lastChangeNs_ = 0;  // the time of the last frame that changed
  // Refining frames still to come before the floor holds again: set by a
  // change or a key frame.
  int refineFramesLeft_ = 0;
  // Where the picture changed since it was last refined (all of it after a
  // key frame): what the refining frames refine.
  ChangedArea refineArea_;
  std::vector<uint8_t> refineInfo_;
  // Per-macroblock quantiser offsets of a refining frame, read by x264 within
  // the encode call (as the hints are).
  std::vector<float> refineOffsets_;
  SkipPictureSplicer splicer_;
  uint64_t skipPicturesWritten_ = 0;
  // The times of frames given to x264 and not yet out of it, oldest first
  // (x264 keeps their order: no reordering).
  std::deque<uint64_t> timesInFlight_;
};

}  // namespace sky
