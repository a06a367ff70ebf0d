#include "encode/encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "encode/encoder_fixture.h"

namespace sky::test {
namespace {

using Property = FakeCompressionSession::Property;
using Outcome = FakeCompressionSessionFactory::Outcome;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

std::vector<Property> expectedProperties(int32_t fps, int32_t keyFrames, int64_t bitrate,
                                         int64_t byteCap) {
  return {
      {PropertyKey::kRealTime, true},
      {PropertyKey::kAllowFrameReordering, false},
      {PropertyKey::kProfileLevel, ProfileLevel::kH264HighAutoLevel},
      {PropertyKey::kExpectedFrameRate, fps},
      {PropertyKey::kMaxKeyFrameInterval, keyFrames},
      {PropertyKey::kMaxKeyFrameIntervalDuration, int64_t{3}},
      {PropertyKey::kAverageBitRate, bitrate},
      {PropertyKey::kDataRateLimits, std::vector<int64_t>{byteCap, 1}},
  };
}

// Keys, values and value types (a variant compares its alternative too).
void expectProperties(const std::vector<Property>& actual, const std::vector<Property>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("property " + std::to_string(i));
    EXPECT_EQ(actual[i].key, expected[i].key);
    EXPECT_TRUE(actual[i].value == expected[i].value);
  }
}

TEST(EncoderTest, CreatesOneConfiguredSessionWithTheLowLatencySpecification) {
  struct Case {
    const char* name;
    int32_t fps;
    int64_t bitrate;
    int32_t keyFrames;
    int64_t byteCap;
  };
  const Case cases[] = {
      {.name = "30 fps", .fps = 30, .bitrate = 300'000, .keyFrames = 90, .byteCap = 56'250},
      {.name = "1 fps", .fps = 1, .bitrate = 1'000'001, .keyFrames = 3, .byteCap = 187'500},
      {.name = "2 Mbit/s", .fps = 60, .bitrate = 2'000'000, .keyFrames = 180, .byteCap = 375'000},
      {.name = "largest fps whose triple fits",
       .fps = 715'827'882, .bitrate = 300'000, .keyFrames = 2'147'483'646, .byteCap = 56'250},
      {.name = "fps triple saturates",
       .fps = 715'827'883, .bitrate = 300'000, .keyFrames = kInt32Max, .byteCap = 56'250},
      {.name = "largest bitrate whose triple fits",
       .fps = 30, .bitrate = kInt64Max / 3, .keyFrames = 90, .byteCap = (kInt64Max / 3) * 3 / 16},
      {.name = "bitrate triple saturates",
       .fps = kInt32Max, .bitrate = kInt64Max, .keyFrames = kInt32Max, .byteCap = kInt64Max / 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    auto encoder = rig.make(c.fps, c.bitrate, 1920, 1080);

    auto attempts = rig.sessions.attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].width, 1920);
    EXPECT_EQ(attempts[0].height, 1080);
    EXPECT_EQ(attempts[0].codecType, 0x61766331u);
    ASSERT_TRUE(attempts[0].specification.has_value());
    EXPECT_TRUE(attempts[0].specification->enableLowLatencyRateControl);

    auto session = rig.sessions.lastSession();
    ASSERT_NE(session, nullptr);
    expectProperties(session->properties(),
                     expectedProperties(c.fps, c.keyFrames, c.bitrate, c.byteCap));
    EXPECT_EQ(session->prepareCalls(), 1);
    EXPECT_EQ(session->propertiesBeforePrepare(), 8u);
    EXPECT_FALSE(session->released());
    EXPECT_EQ(encoder->bitrate(), c.bitrate);
    EXPECT_TRUE(encoder->forceKey);
    EXPECT_TRUE(rig.exit.codes().empty());
    EXPECT_TRUE(rig.received().messages.empty());
  }
}

TEST(EncoderTest, RejectedFirstAttemptIsRetriedWithoutSpecification) {
  struct Case {
    const char* name;
    Outcome first;
  };
  const Case cases[] = {
      {.name = "failure status", .first = {.status = -12902, .returnsSession = false}},
      {.name = "failure status with a session", .first = {.status = -12902}},
      {.name = "success status without a session", .first = {.status = 0, .returnsSession = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    rig.sessions.scriptCreations({c.first});
    auto encoder = rig.make(30, 300'000);

    auto attempts = rig.sessions.attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_TRUE(attempts[0].specification.has_value());
    EXPECT_FALSE(attempts[1].specification.has_value());
    EXPECT_EQ(attempts[1].width, 1280);
    EXPECT_EQ(attempts[1].height, 720);
    EXPECT_EQ(attempts[1].codecType, kCodecH264);

    auto sessions = rig.sessions.sessions();
    ASSERT_FALSE(sessions.empty());
    if (c.first.returnsSession) {
      // What came back with the failure is let go and never configured.
      ASSERT_EQ(sessions.size(), 2u);
      EXPECT_TRUE(sessions[0]->released());
      EXPECT_TRUE(sessions[0]->properties().empty());
    }
    auto used = sessions.back();
    EXPECT_FALSE(used->released());
    expectProperties(used->properties(), expectedProperties(30, 90, 300'000, 56'250));
    EXPECT_EQ(used->prepareCalls(), 1);

    encoder->encode(makeFrame());
    EXPECT_EQ(used->frameCount(), 1u);
    EXPECT_TRUE(rig.exit.codes().empty());
    EXPECT_TRUE(rig.received().messages.empty());
  }
}

TEST(EncoderTest, NoSessionFromEitherAttemptReportsTheSecondStatusAndExitsWith4) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::string text;
  };
  const Case cases[] = {
      {.name = "both fail",
       .outcomes = {{.status = -12902, .returnsSession = false},
                    {.status = -12903, .returnsSession = false}},
       .text = "ERR encoder -12903"},
      {.name = "second answers 0 without a session",
       .outcomes = {{.status = -12902, .returnsSession = false},
                    {.status = 0, .returnsSession = false}},
       .text = "ERR encoder 0"},
      {.name = "both fail but hand out sessions",
       .outcomes = {{.status = -1}, {.status = 2147483647}},
       .text = "ERR encoder 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    rig.sessions.scriptCreations(c.outcomes);
    auto encoder = rig.make();

    EXPECT_EQ(rig.exit.codes(), std::vector<int>{4});
    EXPECT_EQ(rig.sessions.attempts().size(), 2u);
    for (const auto& session : rig.sessions.sessions()) {
      EXPECT_TRUE(session->released());
      EXPECT_TRUE(session->properties().empty());
    }
    // Should the exit return (it does only in tests), the Encoder stays inert.
    encoder->encode(makeFrame());
    encoder->setBitrate(900'000);
    EXPECT_EQ(encoder->bitrate(), 900'000);

    auto stream = rig.received();
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    EXPECT_EQ(infoTexts(stream), std::vector<std::string>{c.text});
    EXPECT_EQ(stream.messages.size(), 1u);
  }
}

TEST(EncoderTest, SetBitrateFloorsAt300000AndReachesTheRunningSession) {
  struct Case {
    int64_t requested;
    int64_t stored;
    int64_t byteCap;
  };
  const Case cases[] = {
      {.requested = 0, .stored = 300'000, .byteCap = 56'250},
      {.requested = -1, .stored = 300'000, .byteCap = 56'250},
      {.requested = kInt64Min, .stored = 300'000, .byteCap = 56'250},
      {.requested = 299'999, .stored = 300'000, .byteCap = 56'250},
      {.requested = 300'000, .stored = 300'000, .byteCap = 56'250},
      {.requested = 300'001, .stored = 300'001, .byteCap = 56'250},
      {.requested = 1'000'001, .stored = 1'000'001, .byteCap = 187'500},
      {.requested = kInt64Max, .stored = kInt64Max, .byteCap = kInt64Max / 16},
  };
  EncoderRig rig;
  auto encoder = rig.make(30, 2'000'000);
  auto session = rig.sessions.lastSession();
  ASSERT_NE(session, nullptr);
  size_t seen = session->properties().size();
  for (const Case& c : cases) {
    SCOPED_TRACE("requested " + std::to_string(c.requested));
    encoder->setBitrate(c.requested);
    EXPECT_EQ(encoder->bitrate(), c.stored);
    auto properties = session->properties();
    ASSERT_EQ(properties.size(), seen + 2);
    std::vector<Property> written(properties.begin() + seen, properties.end());
    expectProperties(written, {{PropertyKey::kAverageBitRate, c.stored},
                               {PropertyKey::kDataRateLimits, std::vector<int64_t>{c.byteCap, 1}}});
    seen = properties.size();
  }
  EXPECT_EQ(rig.sessions.sessions().size(), 1u);
  EXPECT_EQ(session->prepareCalls(), 1);
}

TEST(EncoderTest, FrameGoesOutWithHostTimeAndNoDuration) {
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  auto frame = makeFrame();
  rig.clock.set(123'456'789'012);
  encoder->encode(frame);

  auto frames = session->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pixels, frame);
  EXPECT_EQ(frames[0].presentationTime.value, 123'456'789'012);
  EXPECT_EQ(frames[0].presentationTime.timescale, 1'000'000'000);
  EXPECT_FALSE(frames[0].duration.isValid());
}

TEST(EncoderTest, KeyFrameIsForcedFirstAndOncePerRequest) {
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();

  encoder->encode(makeFrame());  // first frame of the run
  EXPECT_FALSE(encoder->forceKey);
  encoder->encode(makeFrame());
  encoder->forceKey = true;      // several requests before the next frame
  encoder->forceKey = true;
  encoder->forceKey = true;
  encoder->encode(makeFrame());
  encoder->encode(makeFrame());

  auto frames = session->frames();
  ASSERT_EQ(frames.size(), 4u);
  const bool forced[] = {true, false, true, false};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].forceKeyFrame, forced[i]);
    // An unforced frame carries no frame properties at all.
    EXPECT_EQ(frames[i].hadProperties, forced[i]);
  }
  EXPECT_TRUE(rig.received().messages.empty());
}

TEST(EncoderTest, FailedSubmissionIsReportedAndForcesTheNextKeyFrame) {
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  // Frame 0 (forced) is accepted, 1 fails, 2 is accepted, then 3 (forced)
  // fails as well, and 4 is forced again.
  session->scriptEncodeStatuses({0, -12905, 0, -1});
  for (int i = 0; i < 3; ++i) encoder->encode(makeFrame());
  EXPECT_FALSE(encoder->forceKey);
  encoder->forceKey = true;
  encoder->encode(makeFrame());
  EXPECT_TRUE(encoder->forceKey);
  encoder->encode(makeFrame());

  auto frames = session->frames();
  ASSERT_EQ(frames.size(), 5u);
  const bool forced[] = {true, false, true, true, true};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].forceKeyFrame, forced[i]);
  }
  EXPECT_FALSE(encoder->forceKey);
  // A refused frame never reaches the output handler.
  EXPECT_FALSE(session->completeFrame(1, 0, nullptr));

  auto stream = rig.received();
  ASSERT_TRUE(stream.error.empty()) << stream.error;
  EXPECT_EQ(infoTexts(stream), (std::vector<std::string>{"ERR encode -12905", "ERR encode -1"}));
  EXPECT_TRUE(rig.exit.codes().empty());
}

TEST(EncoderTest, OutputHandlerSendsOnlySuccessfulSamples) {
  const uint8_t units[] = {0, 0, 0, 2, 0xAA, 0xBB};
  const CompressedSample sample{.dataBuffer = BlockBufferView{.bytes = units}};
  struct Case {
    const char* name;
    int32_t status;
    const CompressedSample* sample;
    bool sent;
  };
  const Case cases[] = {
      {.name = "status 0 with a sample", .status = 0, .sample = &sample, .sent = true},
      {.name = "failure status", .status = -12911, .sample = &sample, .sent = false},
      {.name = "no sample", .status = 0, .sample = nullptr, .sent = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    auto encoder = rig.make();
    auto session = rig.sessions.lastSession();
    encoder->encode(makeFrame());
    ASSERT_TRUE(session->completeFrame(0, c.status, c.sample));
    // A lost output leaves the key-frame state alone.
    EXPECT_FALSE(encoder->forceKey);

    auto stream = rig.received();
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    if (c.sent) {
      ASSERT_EQ(stream.messages.size(), 1u);
      EXPECT_EQ(stream.messages[0].type, 1);
      EXPECT_EQ(stream.messages[0].payload, std::string("\x01\0\0\0\x01\xAA\xBB", 7));
    } else {
      EXPECT_TRUE(stream.messages.empty());
    }
  }
}

TEST(EncoderTest, OutputHandlerOutlivesTheEncoder) {
  // The handler holds the output only, so a frame that completes after the
  // Encoder is gone is still sent.
  const uint8_t units[] = {0, 0, 0, 1, 0x65};
  const CompressedSample sample{.dataBuffer = BlockBufferView{.bytes = units}};
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  encoder->encode(makeFrame());
  encoder.reset();
  EXPECT_TRUE(session->released());
  ASSERT_TRUE(session->completeFrame(0, 0, &sample));

  auto stream = rig.received();
  ASSERT_EQ(stream.messages.size(), 1u);
  EXPECT_EQ(stream.messages[0].payload, std::string("\x01\0\0\0\x01\x65", 6));
}

}  // namespace
}  // namespace sky::test
