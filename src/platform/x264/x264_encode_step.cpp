#include "platform/x264/x264_encode_step.h"

#include <algorithm>
#include <limits>

#include "platform/x264/floor_lift.h"
#include "platform/x264/refinement_offsets.h"
#include "platform/x264/x264_access_unit.h"
#include "platform/x264/x264_macroblock_info.h"
#include "platform/x264/x264_parameters.h"

namespace sky {
namespace {

x264_param_t parametersOf(x264_t* encoder) {
  x264_param_t p;
  x264_encoder_parameters(encoder, &p);
  return p;
}

bool takesHintsInCall(x264_t* encoder) {
  return parametersOf(encoder).analyse.b_mb_info &&
         x264_encoder_maximum_delayed_frames(encoder) == 0;
}

int64_t keyIntervalFrames(x264_t* encoder) {
  const int keyint = parametersOf(encoder).i_keyint_max;
  return keyint > 0 && keyint < X264_KEYINT_MAX_INFINITE ? keyint : 0;
}

bool allUnchanged(const std::vector<uint8_t>& info) {
  return std::all_of(info.begin(), info.end(),
                     [](uint8_t flags) { return flags & X264_MBINFO_CONSTANT; });
}

int64_t bitsPerFrame(int64_t bitrate, int32_t fps) { return fps > 0 ? bitrate / fps : bitrate; }

// Raises a macroblock's quantiser to x264's most: no reference is coarser, so
// x264 keeps one hinted unchanged as the reference has it.
constexpr float kKeepOffset = 51;
// Lowers a macroblock's quantiser to x264's least, whatever x264's own
// adaptive offset for it.
constexpr float kLeastOffset = -51;

}  // namespace

std::unique_ptr<X264EncodeStep> X264EncodeStep::open(const H264Config& config, x264_param_t params,
                                                     EncodedFrameHandler onFrame,
                                                     X264StepOptions options) {
  X264Encoder encoder(x264_encoder_open(&params));
  if (!encoder) return nullptr;
  return std::make_unique<X264EncodeStep>(std::move(encoder), config, std::move(onFrame), options);
}

X264EncodeStep::X264EncodeStep(X264Encoder encoder, const H264Config& config,
                               EncodedFrameHandler onFrame, X264StepOptions options)
    : encoder_(std::move(encoder)),
      lowLatency_(config.lowLatency),
      byteCapWindowSeconds_(config.byteCapWindowSeconds),
      keyIntervalUs_(config.keyIntervalSeconds > 0 &&
                             config.keyIntervalSeconds <
                                 std::numeric_limits<int64_t>::max() / 1'000'000
                         ? config.keyIntervalSeconds * 1'000'000
                         : 0),
      keyIntervalFrames_(keyIntervalFrames(encoder_.get())),
      refineQuantiser_(parametersOf(encoder_.get()).rc.i_qp_min),
      quantiserFloor_(std::max(options.quantiserFloor, refineQuantiser_)),
      refineFrames_(std::max(0, options.refineFrames)),
      fps_(config.fps),
      baseTrellis_(parametersOf(encoder_.get()).analyse.i_trellis),
      aqStrength_(parametersOf(encoder_.get()).rc.f_aq_strength),
      liftsKeyFrames_(quantiserFloor_ > refineQuantiser_ &&
                      parametersOf(encoder_.get()).rc.i_aq_mode == X264_AQ_VARIANCE &&
                      aqStrength_ > 0),
      writeSkipPictures_(options.writeSkipPictures),
      onFrame_(std::move(onFrame)),
      hintsInCall_(takesHintsInCall(encoder_.get())),
      trellis_(baseTrellis_),
      bitsPerFrame_(bitsPerFrame(config.bitrate, config.fps)) {}

void X264EncodeStep::reconfigure(const std::function<void(x264_param_t&)>& change) {
  // x264 keeps one pending change: a second before the next frame replaces
  // the first, so each starts from what the one before asked for.
  x264_param_t p = pending_ ? *pending_ : parametersOf(encoder_.get());
  change(p);
  // Refused: the encoder keeps the parameters it had.
  if (x264_encoder_reconfig(encoder_.get(), &p) == 0) pending_ = p;
}

void X264EncodeStep::reconfigureRate(int64_t bitrate, int64_t byteCap, RateFields apply) {
  reconfigure(
      [&](x264_param_t& p) { apply(bitrate, byteCap, byteCapWindowSeconds_, lowLatency_, p); });
}

void X264EncodeStep::useTrellis(int trellis) {
  if (trellis == trellis_) return;
  reconfigure([&](x264_param_t& p) { p.analyse.i_trellis = trellis; });
  trellis_ = trellis;
}

void X264EncodeStep::setBitrate(int64_t bitrate, int64_t byteCap) {
  bitsPerFrame_ = bitsPerFrame(bitrate, fps_);
  reconfigureRate(bitrate, byteCap, applyRateChangeParameters);
  settling_ = Settling{.bitrate = bitrate, .byteCap = byteCap};
}

void X264EncodeStep::settleRate(int64_t ptsUs) {
  if (!settling_) return;
  if (settling_->settleAtUs < 0) settling_->settleAtUs = ptsUs + kRateSettleMicroseconds;
  if (ptsUs < settling_->settleAtUs) return;
  reconfigureRate(settling_->bitrate, settling_->byteCap, applyRateParameters);
  settling_.reset();
}

void X264EncodeStep::encode(const PixelBuffer& f, uint64_t timeNs, bool forceKey,
                            const ChangedArea& changed) {
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_NV12;
  in.img.i_plane = 2;
  in.img.plane[0] = f.planeY;
  in.img.i_stride[0] = static_cast<int>(f.strideY);
  in.img.plane[1] = f.planeUV;
  in.img.i_stride[1] = static_cast<int>(f.strideUV);
  // x264 wants strictly increasing timestamps.
  const auto us = static_cast<int64_t>(timeNs / 1000);
  in.i_pts = us > lastPtsUs_ ? us : lastPtsUs_ + 1;
  lastPtsUs_ = in.i_pts;
  settleRate(in.i_pts);
  const bool keyByTime =
      keyIntervalUs_ > 0 && lastIdrUs_ >= 0 && in.i_pts - lastIdrUs_ >= keyIntervalUs_;
  const bool keyByCount =
      keyIntervalFrames_ > 0 && lastIdrUs_ >= 0 && picturesSinceIdr_ + 1 >= keyIntervalFrames_;
  const bool idr = forceKey || keyByTime || keyByCount;
  if (!changed.empty()) {
    refined_ = false;
    lastChangeNs_ = timeNs;
  }
  if (!idr && refined_ && !refinementDue(timeNs) && splicer_.canSkip() && timesInFlight_.empty()) {
    ++picturesSinceIdr_;
    ++skipPicturesWritten_;
    onFrame_(EncodedFrame{.key = false, .annexB = splicer_.skip(), .timeNs = timeNs});
    return;
  }
  if (idr) in.i_type = X264_TYPE_IDR;
  // x264 ignores the hints of an I frame; a frame after a lost one gets none.
  if (hintsInCall_ && !idr && !lostFrame_ &&
      fillMacroblockInfo(changed, {f.width, f.height}, macroblockInfo_)) {
    in.prop.mb_info = macroblockInfo_.data();
  }
  in.i_qpplus1 = quantiserPlusOne(idr, changed, timeNs);
  bool refining = in.i_qpplus1 == refineQuantiser_ + 1;
  if (refining && (idr || in.prop.mb_info)) {
    // A key frame has no reference to keep: it is coded at the floor, and
    // what is worth refining below it. (Given x264's least for the frame,
    // x264's buffer would take the whole frame for one at its least and
    // raise the quantiser of its later rows above the floor.)
    const float refine = idr ? kLeastOffset : 0;
    const float elsewhere = idr ? 0 : kKeepOffset;
    const bool part = !idr && fillMacroblockInfo(refineArea_, {f.width, f.height}, refineInfo_);
    if (refinementOffsets(f, part ? &refineInfo_ : nullptr, refine, elsewhere, refineOffsets_)) {
      in.prop.quant_offsets = refineOffsets_.data();
      if (idr) in.i_qpplus1 = quantiserFloor_ + 1;
    } else {
      // Nothing worth refining: the refinement is over before it began.
      in.i_qpplus1 = quantiserFloor_ + 1;
      refining = false;
      refineFramesLeft_ = 0;
      refineArea_ = {};
    }
  }
  useTrellis(refining && !idr ? kX264RefineTrellis : baseTrellis_);
  if (idr && in.i_qpplus1 == quantiserFloor_ + 1 && liftsKeyFrames_) {
    if (!in.prop.quant_offsets) {
      refineOffsets_.assign(size_t(macroblockCount({f.width, f.height})), 0.0f);
      in.prop.quant_offsets = refineOffsets_.data();
    }
    liftToFloor(f, aqStrength_, refineOffsets_);
  }
  timesInFlight_.push_back(timeNs);

  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  const int bytes = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
  pending_.reset();  // x264 took it up for this frame
  lostFrame_ = bytes < 0;
  refined_ = false;
  if (bytes < 0) {
    timesInFlight_.pop_back();  // the frame is lost
    return;
  }
  if (bytes == 0 || count == 0) return;  // held back by x264; comes out with a later call
  const uint64_t outTimeNs = timesInFlight_.front();
  timesInFlight_.pop_front();
  const bool outIdr = out.i_type == X264_TYPE_IDR;
  lastQuantiser_ = out.i_qpplus1 - 1;
  if (outIdr) {
    lastIdrUs_ = out.i_pts;
    picturesSinceIdr_ = 0;
  } else {
    ++picturesSinceIdr_;
    const bool keptEverything = keptEveryMacroblock(in, changed);
    // A refining frame that x264 kept whole, or that came out at a quarter
    // of one frame's share of the rate or less (x264's buffer held nothing
    // back, what is left to refine is little): done.
    if (refining && (keptEverything || int64_t(bytes) * 8 * 4 <= bitsPerFrame_)) {
      refineFramesLeft_ = 0;
    }
    if (refining && refineFramesLeft_ == 0) refineArea_ = {};
    refined_ = writeSkipPictures_ && keptEverything && out.i_qpplus1 - 1 <= quantiserFloor_;
  }
  const std::span<const uint8_t> unit = wireAccessUnit({nals, static_cast<size_t>(count)});
  onFrame_(EncodedFrame{.key = outIdr, .annexB = splicer_.pass(unit), .timeNs = outTimeNs});
}

int X264EncodeStep::quantiserPlusOne(bool idr, const ChangedArea& changed, uint64_t timeNs) {
  if (quantiserFloor_ <= refineQuantiser_) return X264_QP_AUTO;
  // x264's rate control put the last frame at or below the floor: left to
  // itself it would go below it again.
  const bool atFloor = lastQuantiser_ >= 0 && lastQuantiser_ <= quantiserFloor_;
  // A key frame of a picture that has not changed since it was refined keeps
  // the refinement in itself: one frame, where a key frame at the floor
  // would need the refinement again after it. The unchanged frames after it
  // refine what x264's buffer held back.
  const bool keyOfRefined = idr && changed.empty() && refineArea_.empty();
  if (idr || !changed.empty()) refineFramesLeft_ = refineFrames_;
  refineArea_.add(idr ? ChangedArea::whole() : changed);
  if (!atFloor) return X264_QP_AUTO;
  if (keyOfRefined) return refineQuantiser_ + 1;
  if (!idr && changed.empty() && refinementDue(timeNs)) {
    --refineFramesLeft_;
    return refineQuantiser_ + 1;
  }
  return quantiserFloor_ + 1;
}

bool X264EncodeStep::refinementDue(uint64_t timeNs) const {
  return quantiserFloor_ > refineQuantiser_ && refineFramesLeft_ > 0 && !refineArea_.empty() &&
         timeNs >= lastChangeNs_ + kX264RefineAfterStillNs;
}

bool X264EncodeStep::keptEveryMacroblock(const x264_picture_t& in,
                                         const ChangedArea& changed) const {
  // With hints, x264 has cleared the flag of every macroblock it changed.
  return changed.empty() && in.prop.mb_info != nullptr && allUnchanged(macroblockInfo_);
}

}  // namespace sky
