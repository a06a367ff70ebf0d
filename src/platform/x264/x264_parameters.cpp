#include "platform/x264/x264_parameters.h"

#include <algorithm>
#include <cstdarg>
#include <limits>

#include "platform/x264/x264_macroblock_info.h"
#include "platform/x264/x264_thread_count.h"

namespace sky {
namespace {

// H.264 colour description code of SMPTE 170M (BT.601, 525 lines): the matrix
// of libyuv's full-range conversion, with its primaries and transfer.
constexpr int kSmpte170m = 6;

constexpr int64_t kLevel62MaxMacroblocks = 139'264;
constexpr int32_t kLevel62MaxSide = 8192;

// Our standard error carries only the usage text: x264's messages go nowhere.
void dropLog(void*, int, const char*, va_list) {}

int kilo(int64_t bits) {
  return static_cast<int>(std::clamp<int64_t>(bits / 1000, 1, std::numeric_limits<int>::max()));
}

int64_t saturatingProduct(int64_t a, int64_t b) {
  int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<int64_t>::max();
  return product;
}

// The smaller of the two bounds where both are set; 0 when neither is.
int keyFrameIntervalFrames(const H264Config& config) {
  int64_t frames = config.keyIntervalFrames > 0 ? config.keyIntervalFrames : 0;
  if (config.keyIntervalSeconds > 0 && config.fps > 0) {
    const int64_t byTime = saturatingProduct(config.keyIntervalSeconds, config.fps);
    frames = frames > 0 ? std::min(frames, byTime) : byTime;
  }
  return static_cast<int>(std::min<int64_t>(frames, std::numeric_limits<int>::max()));
}

}  // namespace

bool fitsLargestH264Level(Size size) {
  if (size.width > kLevel62MaxSide || size.height > kLevel62MaxSide) return false;
  return macroblockCount(size) <= kLevel62MaxMacroblocks;
}

// CBR: x264's ABR with the VBV max rate at the average, the one mode in which
// a running x264 takes a new average: in ABR with a higher max rate a
// reconfig moves the VBV alone and the target stays the opening rate, so the
// rate could come down from it but never rise above it. Chosen by measurement
// (bench/rate_follow.sh, bench/quality.sh): CBR follows a change both ways
// from the next frame, and at the same rate it scores as the ABR did on full
// motion. A CRF under the same VBV followed too, but its rate is what its
// quality factor wants, up to the cap, not the average the host asked for; a
// new encoder for each change would cost a key frame each time.
void applyRateParameters(int64_t bitrate, int64_t byteCap, int64_t byteCapWindowSeconds,
                         bool lowLatency, x264_param_t& p) {
  if (bitrate <= 0) return;
  p.rc.i_rc_method = X264_RC_ABR;
  int64_t steadyBits = bitrate;
  // Without a cap x264 still needs a VBV to follow a change: one second.
  int64_t bufferBits = bitrate;
  if (byteCap > 0 && byteCapWindowSeconds > 0) {
    const int64_t windowBits = saturatingProduct(byteCap, 8);
    // A cap below the average makes the cap the rate.
    steadyBits = std::min(bitrate, windowBits / byteCapWindowSeconds);
    // Any window then holds at most the buffer and the steady rate over it.
    // x264 lets one frame take half the buffer: with the encoder's cap a key
    // frame gets a quarter second of the rate, less than the ABR's buffer
    // gave, so a text desktop's key frames come out coarser and the frames
    // after them refine (bench/quality.sh, still: 0.6 dB, the same bytes).
    bufferBits =
        lowLatency ? windowBits - saturatingProduct(steadyBits, byteCapWindowSeconds) : windowBits;
  }
  p.rc.i_bitrate = kilo(steadyBits);
  p.rc.i_vbv_max_bitrate = p.rc.i_bitrate;
  p.rc.i_vbv_buffer_size = kilo(bufferBits);
}

void applyRateChangeParameters(int64_t bitrate, int64_t byteCap, int64_t byteCapWindowSeconds,
                               bool lowLatency, x264_param_t& p) {
  applyRateParameters(bitrate, byteCap, byteCapWindowSeconds, lowLatency, p);
  if (bitrate <= 0) return;
  // x264 itself keeps the buffer at least one frame long.
  p.rc.i_vbv_buffer_size = std::min(p.rc.i_vbv_buffer_size, std::max(1, p.rc.i_bitrate / 10));
}

std::optional<x264_param_t> x264Parameters(const H264Config& config, const X264Target& target) {
  x264_param_t p;
  // Real time: no lookahead, no frame delay, sliced threads.
  if (x264_param_default_preset(&p, target.preset, "zerolatency") < 0) return std::nullopt;
  p.pf_log = dropLog;
  p.i_log_level = X264_LOG_WARNING;
  p.i_width = config.size.width;
  p.i_height = config.size.height;
  p.i_csp = X264_CSP_NV12;
  p.i_threads = target.threads > 0 ? target.threads : x264ThreadCount(target.hardwareThreads);

  // Full range, BT.601, as the capture converts it.
  p.vui.b_fullrange = 1;
  p.vui.i_colorprim = kSmpte170m;
  p.vui.i_transfer = kSmpte170m;
  p.vui.i_colmatrix = kSmpte170m;

  // No reordering.
  p.i_bframe = 0;
  if (config.fps > 0) {
    p.i_fps_num = static_cast<uint32_t>(config.fps);
    p.i_fps_den = 1;
  }
  // Constant-rate input: with variable-rate input x264 holds every picture
  // until the next one arrives (it needs the next timestamp for the first
  // one's duration), which would delay each frame by one host request. Rate
  // control therefore budgets per frame at the expected frame rate.
  p.b_vfr_input = 0;
  p.i_timebase_num = 1;
  p.i_timebase_den = 1'000'000;

  if (const int keyint = keyFrameIntervalFrames(config); keyint > 0) p.i_keyint_max = keyint;
  // Key frames come from the interval and from requests only.
  p.i_scenecut_threshold = 0;
  p.i_level_idc = -1;
  applyRateParameters(config.bitrate, config.byteCap, config.byteCapWindowSeconds,
                      config.lowLatency, p);
  // Measured by bench/quality.sh (1080p30, 8 Mbit/s): whole-pixel motion
  // search takes 14-22 % of x264's CPU off full motion at under 0.1 dB of
  // PSNR; desktop motion is whole pixels. Dropping the 8x8 intra search of P
  // frames as well saved a few per cent more but cost 0.16 dB, so it stays.
  p.analyse.i_subpel_refine = 0;
  // A quantiser floor: on a still or nearly still desktop the average rate is
  // more than the picture needs, and without a floor the rate control keeps
  // lowering the quantiser to recode the same picture finer (QP 6 on text).
  // QP 18 keeps text at about 44 dB while the floor costs full motion nothing
  // at 8 Mbit/s; the rate stays an average above it, the floor only spends
  // less. It also lets macroblocks marked unchanged be skipped, which x264
  // does only while the quantiser does not fall below their reference's.
  // x264's own least quantiser is the refinement's, below the floor: x264
  // cannot change its least quantiser while it runs, so the encode step
  // holds the other frames to the floor itself (x264_encode_step.h).
  p.rc.i_qp_min = kX264RefineQuantiser;

  // SPS and PPS in front of every IDR, each unit behind a 4-byte length that
  // becomes its start code in place (x264_access_unit.h says why not Annex B).
  p.b_annexb = 0;
  p.b_repeat_headers = 1;
  p.b_aud = 0;

  // Per-macroblock hints of where a frame did not change (x264_encode_step.h):
  // x264 then keeps a hinted macroblock of a P frame as the reference has it.
  p.analyse.b_mb_info = 1;
  // ... and x264 clears the hint of each macroblock it changed after all:
  // how the step learns that x264 has nothing left to refine.
  p.analyse.b_mb_info_update = 1;
  if (x264_param_apply_profile(&p, "high") < 0) return std::nullopt;
  return p;
}

}  // namespace sky
