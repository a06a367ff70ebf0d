#include "platform/x264/x264_parameters.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

// What the Encoder sets for fps 30 at 2 Mbit/s.
X264SessionProperties encoderProperties() {
  return X264SessionProperties{.realTime = true,
                               .allowFrameReordering = false,
                               .profileHigh = true,
                               .expectedFrameRate = 30,
                               .maxKeyFrameInterval = 90,
                               .maxKeyFrameIntervalDuration = 3,
                               .averageBitRate = 2'000'000,
                               .dataRateLimitBytes = 375'000,
                               .dataRateLimitSeconds = 1};
}

TEST(X264ParametersTest, PropertiesBecomeTheParametersOfALowLatencyRealTimeEncoder) {
  struct Expected {
    int bframes, keyint, fps, rcMethod, bitrate, vbvMax, vbvBuffer, lookahead, slicedThreads,
        threads;
  };
  struct Case {
    const char* name;
    X264SessionProperties props;
    X264Target target;
    Expected expected;
  };
  auto with = [](auto change) {
    X264SessionProperties p = encoderProperties();
    change(p);
    return p;
  };
  const X264Target lowLatency{.width = 1280, .height = 720, .lowLatency = true, .hardwareThreads = 16};
  const Case cases[] = {
      {.name = "the encoder's properties, low-latency rate control: half the window buffered",
       .props = encoderProperties(),
       .target = lowLatency,
       .expected = {0, 90, 30, X264_RC_ABR, 2000, 3000, 1500, 0, 1, 4}},
      {.name = "plainer configuration: the whole window",
       .props = encoderProperties(),
       .target = {.width = 1280, .height = 720, .lowLatency = false, .hardwareThreads = 16},
       .expected = {0, 90, 30, X264_RC_ABR, 2000, 3000, 3000, 0, 1, 4}},
      {.name = "fps 1: three frames",
       .props = with([](auto& p) { p.expectedFrameRate = 1; p.maxKeyFrameInterval = 3; }),
       .target = lowLatency,
       .expected = {0, 3, 1, X264_RC_ABR, 2000, 3000, 1500, 0, 1, 4}},
      {.name = "the duration is the smaller bound",
       .props = with([](auto& p) { p.expectedFrameRate = 60; p.maxKeyFrameInterval = 600;
                                   p.maxKeyFrameIntervalDuration = 2; }),
       .target = lowLatency,
       .expected = {0, 120, 60, X264_RC_ABR, 2000, 3000, 1500, 0, 1, 4}},
      {.name = "the floor rate: 56250 bytes a second",
       .props = with([](auto& p) { p.averageBitRate = 300'000; p.dataRateLimitBytes = 56'250; }),
       .target = lowLatency,
       .expected = {0, 90, 30, X264_RC_ABR, 300, 450, 225, 0, 1, 4}},
      {.name = "two cores: two threads",
       .props = encoderProperties(),
       .target = {.width = 1280, .height = 720, .lowLatency = true, .hardwareThreads = 2},
       .expected = {0, 90, 30, X264_RC_ABR, 2000, 3000, 1500, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = x264Parameters(c.props, c.target);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->i_bframe, c.expected.bframes);
    EXPECT_EQ(p->i_keyint_max, c.expected.keyint);
    EXPECT_EQ(p->i_fps_num, uint32_t(c.expected.fps));
    EXPECT_EQ(p->i_fps_den, 1u);
    EXPECT_EQ(p->rc.i_rc_method, c.expected.rcMethod);
    EXPECT_EQ(p->rc.i_bitrate, c.expected.bitrate);
    EXPECT_EQ(p->rc.i_vbv_max_bitrate, c.expected.vbvMax);
    EXPECT_EQ(p->rc.i_vbv_buffer_size, c.expected.vbvBuffer);
    EXPECT_EQ(p->rc.i_lookahead, c.expected.lookahead);
    EXPECT_EQ(p->i_sync_lookahead, 0);
    EXPECT_EQ(p->b_vfr_input, 0) << "timestamps would cost a frame of delay";
    EXPECT_EQ(p->b_sliced_threads, c.expected.slicedThreads);
    EXPECT_EQ(p->i_threads, c.expected.threads);
    // The same for every session.
    EXPECT_EQ(p->i_width, 1280);
    EXPECT_EQ(p->i_height, 720);
    EXPECT_EQ(p->i_csp, X264_CSP_NV12);
    EXPECT_EQ(p->i_scenecut_threshold, 0);
    EXPECT_EQ(p->b_annexb, 0);
    EXPECT_EQ(p->b_repeat_headers, 0);
    EXPECT_EQ(p->vui.b_fullrange, 1);
    EXPECT_EQ(p->vui.i_colmatrix, 6);
    EXPECT_EQ(p->vui.i_colorprim, 6);
    EXPECT_EQ(p->vui.i_transfer, 6);
    EXPECT_NE(p->pf_log, nullptr);
    EXPECT_EQ(p->b_cabac, 1) << "High profile tools stay on";
    EXPECT_EQ(p->analyse.b_transform_8x8, 1);
  }
}

TEST(X264ParametersTest, WithoutRealTimeTheEncoderMayHoldFramesBack) {
  X264SessionProperties props = encoderProperties();
  props.realTime = false;
  const auto p = x264Parameters(props, {.width = 64, .height = 64, .hardwareThreads = 4});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->b_sliced_threads, 0) << "frame threads, a frame of delay each";
  EXPECT_NE(p->i_sync_lookahead, 0);
  EXPECT_EQ(p->i_bframe, 0) << "still no reordering";
}

TEST(X264ParametersTest, RefusesValuesOfTheWrongTypeOrRange) {
  struct Case {
    const char* name;
    PropertyKey key;
    PropertyValue value;
    int32_t status;
  };
  const Case cases[] = {
      {"bool", PropertyKey::kRealTime, true, 0},
      {"profile", PropertyKey::kProfileLevel, ProfileLevel::kH264HighAutoLevel, 0},
      {"frame rate as 64-bit", PropertyKey::kExpectedFrameRate, int64_t{30}, kX264InvalidValue},
      {"zero frame rate", PropertyKey::kExpectedFrameRate, int32_t{0}, kX264InvalidValue},
      {"duration as 32-bit", PropertyKey::kMaxKeyFrameIntervalDuration, int32_t{3},
       kX264InvalidValue},
      {"negative bit rate", PropertyKey::kAverageBitRate, int64_t{-1}, kX264InvalidValue},
      {"limits of three numbers", PropertyKey::kDataRateLimits, std::vector<int64_t>{1, 1, 1},
       kX264InvalidValue},
      {"limits over no time", PropertyKey::kDataRateLimits, std::vector<int64_t>{56250, 0},
       kX264InvalidValue},
      {"limits", PropertyKey::kDataRateLimits, std::vector<int64_t>{56250, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X264SessionProperties props;
    const X264SessionProperties before = props;
    EXPECT_EQ(applyProperty(props, c.key, c.value), c.status);
    if (c.status != 0) {
      EXPECT_EQ(props.expectedFrameRate, before.expectedFrameRate);
      EXPECT_EQ(props.dataRateLimitBytes, before.dataRateLimitBytes);
      EXPECT_EQ(props.averageBitRate, before.averageBitRate);
    }
  }
  X264SessionProperties props;
  applyProperty(props, PropertyKey::kDataRateLimits, std::vector<int64_t>{56250, 1});
  EXPECT_EQ(props.dataRateLimitBytes, 56250);
  EXPECT_EQ(props.dataRateLimitSeconds, 1);
}

}  // namespace
}  // namespace sky
