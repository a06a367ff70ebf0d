/*
 * Checks how a session's configuration becomes x264 parameters, and how later rate changes alter
 * them. x264Parameters builds the full set; applyRateParameters and applyRateChangeParameters then
 * rewrite the rate fields of such a set in place, so those tests build one first. Rates go in as
 * bits per second and caps as bytes per window, while x264's fields hold kilobits, which is where
 * the rounding and saturation cases come from. The last test checks which picture sizes fit
 * H.264's largest level.
 */
#include "platform/x264/x264_parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace sky {
namespace {

// What the Encoder asks for at 30 fps and 2 Mbit/s.
H264Config encoderConfig() {
  // The cap of 375,000 bytes is 3000 kbit in its one-second window, half as much again as the 2000
  // kbit/s rate. The 1000 kbit left over is the low-latency buffer expected below.
  return H264Config{.size = {1280, 720},
                    .fps = 30,
                    .bitrate = 2'000'000,
                    .byteCap = 375'000,
                    .byteCapWindowSeconds = 1,
                    .keyIntervalFrames = 90,
                    .keyIntervalSeconds = 3,
                    .lowLatency = true};
}

TEST(X264ParametersTest, ConfigBecomesALowLatencyRealTimeHighProfileEncoder) {
  struct Expected {
    int keyint, fps, bitrate, vbvMax, vbvBuffer, threads;
  };
  struct Case {
    const char* name;
    H264Config config;
    unsigned hardwareThreads;
    Expected expected;
  };
  // Changes a copy of the base config, so a case shows just what differs and no case affects
  // another.
  auto with = [](auto change) {
    H264Config c = encoderConfig();
    change(c);
    return c;
  };
  // The key interval is the smaller of the frame bound and the seconds times fps: 600 frames
  // against 2 s at 60 fps gives 120. The buffer is the cap in kbit, less the rate over the window
  // when latency is low: 56,250 bytes are 450 kbit, and less 300 that leaves 150.
  const Case cases[] = {
      {.name = "the encoder's config, low latency: what the cap leaves beyond 1 s of the rate",
       .config = encoderConfig(),
       .hardwareThreads = 16,
       .expected = {90, 30, 2000, 2000, 1000, 3}},
      {.name = "plainer configuration: the whole window",
       .config = with([](H264Config& c) { c.lowLatency = false; }),
       .hardwareThreads = 16,
       .expected = {90, 30, 2000, 2000, 3000, 3}},
      {.name = "fps 1: three frames",
       .config = with([](H264Config& c) {
         c.fps = 1;
         c.keyIntervalFrames = 3;
       }),
       .hardwareThreads = 16,
       .expected = {3, 1, 2000, 2000, 1000, 3}},
      {.name = "the seconds are the smaller bound",
       .config = with([](H264Config& c) {
         c.fps = 60;
         c.keyIntervalFrames = 600;
         c.keyIntervalSeconds = 2;
       }),
       .hardwareThreads = 16,
       .expected = {120, 60, 2000, 2000, 1000, 3}},
      {.name = "saturated bounds stay the largest interval x264 takes",
       .config = with([](H264Config& c) {
         // Three seconds at this fps exceed an int, so the product must be formed in a wider type
         // or saturate before it is compared with the frame bound.
         c.fps = 2'147'483'647;
         c.keyIntervalFrames = 2'147'483'647;
       }),
       .hardwareThreads = 16,
       .expected = {2'147'483'647, 2'147'483'647, 2000, 2000, 1000, 3}},
      {.name = "the floor rate: 56250 bytes a second",
       .config = with([](H264Config& c) {
         c.bitrate = 300'000;
         c.byteCap = 56'250;
       }),
       .hardwareThreads = 16,
       .expected = {90, 30, 300, 300, 150, 3}},
      {.name = "a saturated rate stays in x264's range; the cap leaves nothing beyond it",
       .config = with([](H264Config& c) {
         // In kbit/s this rate is far beyond an int and has to be clamped, not cut off. A
         // sixteenth of INT64_MAX can still be multiplied by 8 without overflow; it comes to about
         // half the rate, so nothing is left for the buffer and it falls to the least value, 1.
         c.bitrate = INT64_MAX;
         c.byteCap = INT64_MAX / 16;
       }),
       .hardwareThreads = 16,
       .expected = {90, 30, 2'147'483'647, 2'147'483'647, 1, 3}},
      {.name = "two cores: two threads",
       .config = encoderConfig(),
       .hardwareThreads = 2,
       .expected = {90, 30, 2000, 2000, 1000, 2}},
      {.name = "an unknown core count: one thread",
       .config = encoderConfig(),
       .hardwareThreads = 0,
       .expected = {90, 30, 2000, 2000, 1000, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = x264Parameters(c.config, {.hardwareThreads = c.hardwareThreads});
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->i_keyint_max, c.expected.keyint);
    EXPECT_EQ(p->i_fps_num, uint32_t(c.expected.fps));
    EXPECT_EQ(p->i_fps_den, 1u);
    EXPECT_EQ(p->rc.i_rc_method, X264_RC_ABR);
    EXPECT_EQ(p->rc.i_bitrate, c.expected.bitrate);
    EXPECT_EQ(p->rc.i_vbv_max_bitrate, c.expected.vbvMax);
    EXPECT_EQ(p->rc.i_vbv_buffer_size, c.expected.vbvBuffer);
    // The count follows the CPUs but stops at 3 for 16 of them, and an unknown count of 0 must not
    // be passed on, since x264 reads 0 threads as a request to choose for itself.
    EXPECT_EQ(p->i_threads, c.expected.threads);
    // The same for every session.
    EXPECT_EQ(p->i_width, 1280);
    EXPECT_EQ(p->i_height, 720);
    EXPECT_EQ(p->i_csp, X264_CSP_NV12);
    EXPECT_EQ(p->i_bframe, 0) << "no reordering";
    EXPECT_EQ(p->rc.i_lookahead, 0);
    EXPECT_EQ(p->i_sync_lookahead, 0);
    EXPECT_EQ(p->b_sliced_threads, 1);
    EXPECT_EQ(p->b_vfr_input, 0) << "timestamps would cost a frame of delay";
    EXPECT_EQ(p->i_scenecut_threshold, 0) << "key frames on request and interval only";
    EXPECT_EQ(p->b_annexb, 0) << "length prefixes, made start codes in place";
    EXPECT_EQ(p->b_repeat_headers, 1) << "SPS and PPS in front of every IDR";
    EXPECT_EQ(p->b_aud, 0);
    EXPECT_EQ(p->vui.b_fullrange, 1);
    EXPECT_EQ(p->vui.i_colmatrix, 6);
    EXPECT_EQ(p->vui.i_colorprim, 6);
    EXPECT_EQ(p->vui.i_transfer, 6);
    EXPECT_NE(p->pf_log, nullptr);
    EXPECT_EQ(p->b_cabac, 1) << "High profile tools stay on";
    EXPECT_EQ(p->analyse.b_transform_8x8, 1);
    // superfast's own choices (ultrafast and veryfast differ in each).
    EXPECT_EQ(p->analyse.i_me_method, X264_ME_DIA);
    EXPECT_EQ(p->i_frame_reference, 1);
    // Cheaper than superfast's analysis, and the quantiser floor.
    EXPECT_EQ(p->analyse.i_subpel_refine, 0) << "whole-pixel motion search";
    EXPECT_EQ(p->analyse.inter, X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8) << "superfast's partitions";
    EXPECT_EQ(p->rc.i_qp_min, 0) << "x264's own least: the refinement's; the step holds the floor";
  }
}

TEST(X264ParametersTest, ABenchmarkFixesTheThreadCount) {
  // An explicit count skips the rule tested above, which would give 2 here.
  const auto p = x264Parameters(encoderConfig(), {.hardwareThreads = 2, .threads = 8});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->i_threads, 8) << "the benchmark's count, beyond the rule and the CPUs";
}

// x264 changes a running encoder's average rate only in its CBR mode (ABR
// whose VBV max rate is the average), so every rate, the first and each
// change, is one: the max rate is the average, and the buffer is what the
// byte cap allows beyond it.
TEST(X264ParametersTest, EveryRateIsCbrWithinTheByteCap) {
  // For low latency the buffer is the cap less the rate over the whole window: 300,000 bytes are
  // 2400 kbit, and two seconds at 800 take 1600, leaving 800. Plainer sessions keep all 2400. A
  // cap under the rate lowers the rate itself: 125,000 bytes in one second allow 1000 kbit/s, so
  // 2000 becomes 1000 and the buffer is down to 1.
  struct Case {
    const char* name;
    int64_t bitrate, byteCap, windowSeconds;
    bool lowLatency;
    int average, vbvMax, vbvBuffer;  // kbit/s, kbit/s, kbit
  };
  const Case cases[] = {
      {"lowered to the floor", 300'000, 56'250, 1, true, 300, 300, 150},
      {"raised to 8 Mbit/s", 8'000'000, 1'500'000, 1, true, 8000, 8000, 4000},
      {"plainer: the whole window", 800'000, 150'000, 1, false, 800, 800, 1200},
      {"a window of two seconds", 800'000, 300'000, 2, true, 800, 800, 800},
      {"a window of two seconds, plainer", 800'000, 300'000, 2, false, 800, 800, 2400},
      // x264 raises a buffer of less than one frame to one frame itself.
      {"a cap below the average: the cap is the rate", 2'000'000, 125'000, 1, true, 1000, 1000, 1},
      {"no cap: one second of the rate buffered", 2'000'000, 0, 1, true, 2000, 2000, 2000},
      {"a zero window is no cap", 2'000'000, 375'000, 0, true, 2000, 2000, 2000},
      {"under a kilobit a second: x264's least", 999, 187, 1, true, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = x264Parameters(encoderConfig(), {.hardwareThreads = 4});
    ASSERT_TRUE(p.has_value());
    // Kept from before the call, to show that the rate change leaves the key interval as it was.
    const int keyint = p->i_keyint_max;
    applyRateParameters(c.bitrate, c.byteCap, c.windowSeconds, c.lowLatency, *p);
    EXPECT_EQ(p->rc.i_rc_method, X264_RC_ABR);
    EXPECT_EQ(p->rc.i_bitrate, c.average);
    EXPECT_EQ(p->rc.i_vbv_max_bitrate, c.vbvMax);
    EXPECT_EQ(p->rc.i_vbv_buffer_size, c.vbvBuffer);
    EXPECT_EQ(p->i_keyint_max, keyint) << "a rate change touches the rate fields only";
    EXPECT_EQ(p->rc.i_qp_min, kX264RefineQuantiser) << "a rate change leaves the least alone";
  }
}

// Right after a change the buffer is at most a tenth of a second of the new
// rate, so that x264 lets go of the old rate's history quickly; the rate and
// its max stay the change's own.
TEST(X264ParametersTest, ARateChangeSettlesOnATenthOfASecondOfBuffer) {
  // The buffer is the smaller of the one computed as above and a tenth of the new rate. At 8000
  // kbit/s that is 800 instead of 4000; at 1000 kbit/s the tenth would be 100, but the cap had
  // already left 1. At 1 kbit/s the tenth rounds to 0 and is raised to 1.
  struct Case {
    const char* name;
    int64_t bitrate, byteCap;
    bool lowLatency;
    int average, vbvBuffer;  // kbit/s, kbit
  };
  const Case cases[] = {
      {"raised to 8 Mbit/s", 8'000'000, 1'500'000, true, 8000, 800},
      {"lowered to the floor", 300'000, 56'250, true, 300, 30},
      {"plainer: still a tenth", 800'000, 150'000, false, 800, 80},
      {"a buffer already shorter stays", 2'000'000, 125'000, true, 1000, 1},
      {"under a kilobit a second: x264's least", 999, 187, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = x264Parameters(encoderConfig(), {.hardwareThreads = 4});
    ASSERT_TRUE(p.has_value());
    applyRateChangeParameters(c.bitrate, c.byteCap, 1, c.lowLatency, *p);
    EXPECT_EQ(p->rc.i_rc_method, X264_RC_ABR);
    EXPECT_EQ(p->rc.i_bitrate, c.average);
    EXPECT_EQ(p->rc.i_vbv_max_bitrate, c.average) << "still CBR";
    EXPECT_EQ(p->rc.i_vbv_buffer_size, c.vbvBuffer);
  }
}

TEST(X264ParametersTest, SizesBeyondTheLargestLevelAreRefused) {
  struct Case {
    Size size;
    bool fits;
  };
  // Two limits apply, 8192 pixels a side and 139,264 macroblocks a frame, and both are needed.
  // 8194x4320 is 513 x 270 = 138,510 macroblocks, within the area but too wide; 8192x8192 has
  // legal sides but 262,144 macroblocks. 4354 rows of pixels round up to 273 of macroblocks, one
  // too many. In the last case, adding 15 to the width to round it up would overflow an int, so
  // the side has to be refused before that or the sum made in a wider type.
  const Case cases[] = {
      {{8192, 4320}, true},  // 512 x 270 macroblocks
      {{4320, 8192}, true},
      {{8192, 4352}, true},   // 512 x 272 = 139264, the most a frame may hold
      {{8192, 4354}, false},  // one row of macroblocks more
      {{8194, 4320}, false},  // wider than 8192
      {{4320, 8194}, false},  // taller than 8192
      {{16384, 16384}, false},
      {{8192, 8192}, false},  // each side fits, the area does not
      {{2, 2}, true},
      {{2'147'483'646, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
    EXPECT_EQ(fitsLargestH264Level(c.size), c.fits);
  }
}

}  // namespace
}  // namespace sky
