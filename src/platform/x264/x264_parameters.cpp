#include "platform/x264/x264_parameters.h"

#include <algorithm>
#include <cstdarg>
#include <limits>

namespace sky {
namespace {

// H.264 colour description code of SMPTE 170M (BT.601, 525 lines): the matrix
// of libyuv's full-range conversion, with its primaries and transfer.
constexpr int kSmpte170m = 6;

// Our standard error carries only the usage text: x264's messages go nowhere.
void dropLog(void*, int, const char*, va_list) {}

// Stores the value when it has the field's type and passes `valid`.
template <typename T, typename Valid>
int32_t store(T& field, const PropertyValue& value, Valid valid) {
  const T* v = std::get_if<T>(&value);
  if (!v || !valid(*v)) return kX264InvalidValue;
  field = *v;
  return 0;
}

int kilo(int64_t bits) {
  return static_cast<int>(std::clamp<int64_t>(bits / 1000, 1, std::numeric_limits<int>::max()));
}

}  // namespace

bool isRateProperty(PropertyKey key) {
  return key == PropertyKey::kAverageBitRate || key == PropertyKey::kDataRateLimits;
}

int32_t applyProperty(X264SessionProperties& props, PropertyKey key, const PropertyValue& value) {
  const auto anyValue = [](const auto&) { return true; };
  const auto positive = [](auto n) { return n > 0; };
  switch (key) {
    case PropertyKey::kRealTime:
      return store(props.realTime, value, anyValue);
    case PropertyKey::kAllowFrameReordering:
      return store(props.allowFrameReordering, value, anyValue);
    case PropertyKey::kProfileLevel: {
      ProfileLevel level{};
      const int32_t status = store(level, value, anyValue);
      if (status == 0) props.profileHigh = level == ProfileLevel::kH264HighAutoLevel;
      return status;
    }
    case PropertyKey::kExpectedFrameRate:
      return store(props.expectedFrameRate, value, positive);
    case PropertyKey::kMaxKeyFrameInterval:
      return store(props.maxKeyFrameInterval, value, positive);
    case PropertyKey::kMaxKeyFrameIntervalDuration:
      return store(props.maxKeyFrameIntervalDuration, value, positive);
    case PropertyKey::kAverageBitRate:
      return store(props.averageBitRate, value, positive);
    case PropertyKey::kDataRateLimits: {
      std::vector<int64_t> pair;
      const int32_t status = store(pair, value, [](const std::vector<int64_t>& v) {
        return v.size() == 2 && v[0] > 0 && v[1] > 0;
      });
      if (status == 0) {
        props.dataRateLimitBytes = pair[0];
        props.dataRateLimitSeconds = pair[1];
      }
      return status;
    }
  }
  return kX264PropertyNotSupported;
}

int32_t keyFrameIntervalFrames(const X264SessionProperties& props) {
  int64_t frames = props.maxKeyFrameInterval;
  if (props.maxKeyFrameIntervalDuration > 0 && props.expectedFrameRate > 0) {
    const int64_t byTime = props.maxKeyFrameIntervalDuration * props.expectedFrameRate;
    frames = frames > 0 ? std::min(frames, byTime) : byTime;
  }
  return static_cast<int32_t>(std::min<int64_t>(frames, std::numeric_limits<int32_t>::max()));
}

void applyRateParameters(const X264SessionProperties& props, bool lowLatency, x264_param_t& p) {
  if (props.averageBitRate > 0) {
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kilo(props.averageBitRate);
  }
  if (props.dataRateLimitBytes > 0 && props.dataRateLimitSeconds > 0) {
    const int64_t windowBits = props.dataRateLimitBytes * 8;
    p.rc.i_vbv_max_bitrate = kilo(windowBits / props.dataRateLimitSeconds);
    p.rc.i_vbv_buffer_size = kilo(lowLatency ? windowBits / 2 : windowBits);
  }
}

std::optional<x264_param_t> x264Parameters(const X264SessionProperties& props,
                                           const X264Target& target) {
  x264_param_t p;
  // Real time: no lookahead, no frame delay, sliced threads.
  if (x264_param_default_preset(&p, target.preset, props.realTime ? "zerolatency" : nullptr) < 0) {
    return std::nullopt;
  }
  p.pf_log = dropLog;
  p.i_log_level = X264_LOG_WARNING;
  p.i_width = target.width;
  p.i_height = target.height;
  p.i_csp = X264_CSP_NV12;
  p.i_threads = static_cast<int>(
      std::clamp(target.hardwareThreads, 1u, static_cast<unsigned>(std::max(1, target.maxThreads))));

  // Full range, BT.601, as the capture converts it.
  p.vui.b_fullrange = 1;
  p.vui.i_colorprim = kSmpte170m;
  p.vui.i_transfer = kSmpte170m;
  p.vui.i_colmatrix = kSmpte170m;

  if (!props.allowFrameReordering) p.i_bframe = 0;
  if (props.expectedFrameRate > 0) {
    p.i_fps_num = static_cast<uint32_t>(props.expectedFrameRate);
    p.i_fps_den = 1;
  }
  // Constant-rate input: with variable-rate input x264 holds every picture
  // until the next one arrives (it needs the next timestamp for the first
  // one's duration), which would delay each frame by one host request. Rate
  // control therefore budgets per frame at the expected frame rate.
  p.b_vfr_input = 0;
  p.i_timebase_num = 1;
  p.i_timebase_den = 1'000'000;

  if (const int32_t keyint = keyFrameIntervalFrames(props); keyint > 0) p.i_keyint_max = keyint;
  // Key frames come from the interval and from requests only.
  p.i_scenecut_threshold = 0;
  p.i_level_idc = -1;
  applyRateParameters(props, target.lowLatency, p);

  // Length-prefixed NAL units; SPS and PPS once, through x264_encoder_headers.
  p.b_annexb = 0;
  p.b_repeat_headers = 0;
  p.b_aud = 0;

  if (props.profileHigh && x264_param_apply_profile(&p, "high") < 0) return std::nullopt;
  return p;
}

}  // namespace sky
