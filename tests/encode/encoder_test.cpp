/*
 * Drives an Encoder from construction to destruction on an EncoderRig: the test calls encode,
 * setBitrate and requestKeyFrame, the fake session records what reaches it, and the pipe collects
 * the messages meant for the host. Failures are scripted on the factory before the Encoder is
 * made, or on the session before the frames are submitted. The session record is shared with the
 * test, so it can still be questioned once the Encoder is gone. Output is read with received()
 * only after the last encoder call, because that closes the pipe's write end.
 */
#include "encode/encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "encode/encoder_fixture.h"

namespace sky::test {
namespace {

using Bitrate = FakeH264Session::Bitrate;
using Outcome = FakeH264SessionFactory::Outcome;

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// The key interval in frames and the byte cap come in as finished numbers instead of being worked
// out here, so a slip in the encoder's arithmetic cannot be repeated by the helper. The other
// fields are the same for every run: a one-second cap window, a key frame at least every 3 seconds
// and low latency.
H264Config expectedConfig(Size size, int32_t fps, int32_t keyFrames, int64_t bitrate,
                          int64_t byteCap) {
  return H264Config{.size = size,
                    .fps = fps,
                    .bitrate = bitrate,
                    .byteCap = byteCap,
                    .byteCapWindowSeconds = 1,
                    .keyIntervalFrames = keyFrames,
                    .keyIntervalSeconds = 3,
                    .lowLatency = true};
}

TEST(EncoderTest, CreatesOneLowLatencySessionFromTheRunsNumbers) {
  struct Case {
    const char* name;
    int32_t fps;
    int64_t bitrate;
    // Three seconds of frames, held at the int32 maximum: 715'827'882 * 3 = 2'147'483'646 still
    // fits, while one more fps would give 2'147'483'649 and saturates.
    int32_t keyFrames;
    // Bytes per one-second window at one and a half times the bitrate, which is bitrate * 3 / 16
    // rounded down: 1'000'001 * 3 = 3'000'003, and a sixteenth of that is 187'500. If the triple
    // overflows int64 it saturates before the division, hence kInt64Max / 16.
    int64_t byteCap;
  };
  const Case cases[] = {
      {.name = "30 fps", .fps = 30, .bitrate = 300'000, .keyFrames = 90, .byteCap = 56'250},
      {.name = "1 fps", .fps = 1, .bitrate = 1'000'001, .keyFrames = 3, .byteCap = 187'500},
      {.name = "2 Mbit/s", .fps = 60, .bitrate = 2'000'000, .keyFrames = 180, .byteCap = 375'000},
      {.name = "largest fps whose triple fits",
       .fps = 715'827'882,
       .bitrate = 300'000,
       .keyFrames = 2'147'483'646,
       .byteCap = 56'250},
      {.name = "fps triple saturates",
       .fps = 715'827'883,
       .bitrate = 300'000,
       .keyFrames = kInt32Max,
       .byteCap = 56'250},
      {.name = "largest bitrate whose triple fits",
       .fps = 30,
       .bitrate = kInt64Max / 3,
       .keyFrames = 90,
       .byteCap = (kInt64Max / 3) * 3 / 16},
      {.name = "bitrate triple saturates",
       .fps = kInt32Max,
       .bitrate = kInt64Max,
       .keyFrames = kInt32Max,
       .byteCap = kInt64Max / 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, since received() ends the output for good and the attempts must
    // count from zero.
    EncoderRig rig;
    auto encoder = rig.make(c.fps, c.bitrate, 1920, 1080);

    auto attempts = rig.sessions.attempts();
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].config,
              expectedConfig({1920, 1080}, c.fps, c.keyFrames, c.bitrate, c.byteCap));
    auto session = rig.sessions.lastSession();
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->released());
    EXPECT_TRUE(session->bitrateChanges().empty()) << "the config carries the first rate";
    EXPECT_EQ(encoder->bitrate(), c.bitrate);
    // The key frame is already pending before anything is submitted, so the first frame will carry
    // it.
    EXPECT_TRUE(encoder->forceKey());
    EXPECT_TRUE(rig.exit.codes().empty());
    EXPECT_TRUE(rig.received().messages.empty());
  }
}

TEST(EncoderTest, RejectedFirstAttemptIsRetriedWithoutLowLatency) {
  for (EncoderErrc failure : {EncoderErrc::kCannotOpen, EncoderErrc::kOutOfResources}) {
    SCOPED_TRACE(Error(failure).text());
    EncoderRig rig;
    // Only the first attempt is scripted; the second has no outcome left to take and must yield a
    // session.
    rig.sessions.scriptCreations({{.failure = failure}});
    auto encoder = rig.make(30, 300'000);

    auto attempts = rig.sessions.attempts();
    ASSERT_EQ(attempts.size(), 2u);
    H264Config plainer = expectedConfig({1280, 720}, 30, 90, 300'000, 56'250);
    EXPECT_EQ(attempts[0].config, plainer);
    // The retry may differ in this one field; size, rates and key interval must be repeated
    // unchanged.
    plainer.lowLatency = false;
    EXPECT_EQ(attempts[1].config, plainer);
    // No session may be alive when the second attempt is made.
    EXPECT_EQ(attempts[1].liveSessions, 0u);

    auto used = rig.sessions.lastSession();
    ASSERT_NE(used, nullptr);
    EXPECT_FALSE(used->released());
    EXPECT_EQ(rig.sessions.sessions().size(), 1u);
    // Submitting a frame shows that the Encoder really uses the session from the retry and does
    // not just hold it.
    encoder->encode(makeFrame(), ChangedArea::whole());
    EXPECT_EQ(used->frameCount(), 1u);
    EXPECT_TRUE(rig.exit.codes().empty());
    EXPECT_TRUE(rig.received().messages.empty());
  }
}

TEST(EncoderTest, NoSessionFromEitherAttemptReportsTheSecondStatusAndExitsWith4) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    // The number is the code of the second failure: the two cases swap the same errors, so
    // reporting the first one would fail both.
    std::string text;
  };
  const Case cases[] = {
      {.name = "cannot open, then short of memory",
       .outcomes = {{.failure = EncoderErrc::kCannotOpen},
                    {.failure = EncoderErrc::kOutOfResources}},
       .text = "ERR encoder -9"},
      {.name = "short of memory, then cannot open",
       .outcomes = {{.failure = EncoderErrc::kOutOfResources},
                    {.failure = EncoderErrc::kCannotOpen}},
       .text = "ERR encoder -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderRig rig;
    rig.sessions.scriptCreations(c.outcomes);
    auto encoder = rig.make();

    EXPECT_EQ(rig.exit.codes(), std::vector<int>{4});
    EXPECT_EQ(rig.sessions.attempts().size(), 2u);
    // Passes with an empty list too; it matters only if an attempt recorded a session.
    for (const auto& session : rig.sessions.sessions()) EXPECT_TRUE(session->released());
    // Should the exit return (it does only in tests), the Encoder stays inert.
    encoder->encode(makeFrame(), ChangedArea::whole());
    encoder->setBitrate(900'000);
    // The rate is stored even with no session to pass it to; 900'000 lies above the floor, so it
    // comes back unchanged.
    EXPECT_EQ(encoder->bitrate(), 900'000);
    for (const auto& session : rig.sessions.sessions()) {
      EXPECT_EQ(session->frameCount(), 0u);
      EXPECT_TRUE(session->bitrateChanges().empty());
    }

    auto stream = rig.received();
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    EXPECT_EQ(infoTexts(stream), std::vector<std::string>{c.text});
    // infoTexts covers the info messages only, so the total count rules out a message of another
    // type.
    EXPECT_EQ(stream.messages.size(), 1u);
  }
}

// Requests below 300'000, zero and negatives included, are raised to it, and the byte cap follows
// from the stored rate, not the requested one: 299'999 gives 300'000 * 3 / 16 = 56'250.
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
  std::vector<Bitrate> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE("requested " + std::to_string(c.requested));
    encoder->setBitrate(c.requested);
    EXPECT_EQ(encoder->bitrate(), c.stored);
    // The list grows by one entry per call and the whole history is compared, so each call must
    // reach the session exactly once. That includes calls that leave the rate as it was: the first
    // five cases all store 300'000.
    expected.push_back({.bitrate = c.stored, .byteCap = c.byteCap});
    EXPECT_EQ(session->bitrateChanges(), expected);
  }
  EXPECT_EQ(rig.sessions.attempts().size(), 1u) << "the running session is kept";
}

TEST(EncoderTest, FrameGoesOutWithTheHostTimeAndItsChangedArea) {
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  auto frame = makeFrame();
  // The clock is set just before the submission; the frame must carry this reading in nanoseconds,
  // neither rounded nor rescaled.
  rig.clock.set(123'456'789'012);
  const ChangedArea changed = ChangedArea::of({.x = 16, .y = 32, .width = 8, .height = 2});
  EXPECT_TRUE(encoder->encode(frame, changed));

  auto frames = session->frames();
  ASSERT_EQ(frames.size(), 1u);
  // Compares the references, so the very same buffer has to arrive, not a copy with equal
  // contents.
  EXPECT_EQ(frames[0].pixels, frame);
  EXPECT_EQ(frames[0].timeNs, 123'456'789'012u);
  EXPECT_EQ(frames[0].changed, changed);
}

TEST(EncoderTest, KeyFrameIsForcedFirstAndOncePerRequest) {
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();

  encoder->encode(makeFrame(), ChangedArea::whole());  // first frame of the run
  // An accepted submission clears the pending key frame; without that, every frame would be
  // forced.
  EXPECT_FALSE(encoder->forceKey());
  encoder->encode(makeFrame(), ChangedArea::whole());
  encoder->requestKeyFrame();  // several requests before the next frame
  encoder->requestKeyFrame();
  encoder->requestKeyFrame();
  encoder->encode(makeFrame(), ChangedArea::whole());
  encoder->encode(makeFrame(), ChangedArea::whole());

  auto frames = session->frames();
  ASSERT_EQ(frames.size(), 4u);
  // Frame 0 is forced as the first of the run and frame 2 by the requests. Three requests before
  // one submission set a single flag, so frame 3 is an ordinary frame again.
  const bool forced[] = {true, false, true, false};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].forceKey, forced[i]);
  }
  // Accepted submissions write nothing by themselves; messages come from encoded output or from
  // failures.
  EXPECT_TRUE(rig.received().messages.empty());
}

TEST(EncoderTest, FailedSubmissionIsReportedAndForcesTheNextKeyFrame) {
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  // Frame 0 (forced) is accepted, 1 fails, 2 is accepted, then 3 (forced)
  // fails as well, and 4 is forced again.
  session->scriptEncodeFailures(
      {std::nullopt, EncoderErrc::kBadFrame, std::nullopt, EncoderErrc::kUnavailable});
  std::vector<bool> taken;
  // encode returns whether the session took the frame, so these three calls give true, false,
  // true.
  for (int i = 0; i < 3; ++i) taken.push_back(encoder->encode(makeFrame(), ChangedArea::whole()));
  EXPECT_FALSE(encoder->forceKey());
  encoder->requestKeyFrame();
  taken.push_back(encoder->encode(makeFrame(), ChangedArea::whole()));
  // The failed frame was itself the forced one, so the request must stay pending or the host would
  // never get its key frame.
  EXPECT_TRUE(encoder->forceKey());
  // The script has four entries, so this fifth submission runs past its end and is accepted.
  taken.push_back(encoder->encode(makeFrame(), ChangedArea::whole()));
  EXPECT_EQ(taken, (std::vector<bool>{true, false, true, false, true}));

  auto frames = session->frames();
  // The session records refused submissions as well, which is why all five appear and the forced
  // flag of a failed frame can be checked.
  ASSERT_EQ(frames.size(), 5u);
  // Frame 2 is forced because frame 1 failed, frame 3 by the explicit request and frame 4 because
  // frame 3 failed.
  const bool forced[] = {true, false, true, true, true};
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].forceKey, forced[i]);
  }
  EXPECT_FALSE(encoder->forceKey());

  auto stream = rig.received();
  ASSERT_TRUE(stream.error.empty()) << stream.error;
  // One text per failure, in submission order, with the error's code at the end. A failed frame
  // does not end the run, so no exit code is expected.
  EXPECT_EQ(infoTexts(stream), (std::vector<std::string>{"ERR encode -4", "ERR encode -1"}));
  EXPECT_TRUE(rig.exit.codes().empty());
}

TEST(EncoderTest, EncodedFramesBecomeVideoMessages) {
  const uint8_t idr[] = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65, 0x88};
  const uint8_t slice[] = {0, 0, 0, 1, 0x41, 0x9A};
  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  encoder->encode(makeFrame(), ChangedArea::whole());
  ASSERT_TRUE(session->emitFrame({.key = true, .annexB = idr, .timeNs = 1}));
  ASSERT_TRUE(session->emitFrame({.key = false, .annexB = {}, .timeNs = 2}));  // dropped
  ASSERT_TRUE(session->emitFrame({.key = false, .annexB = slice, .timeNs = 3}));
  // Output leaves the key-frame state alone.
  EXPECT_FALSE(encoder->forceKey());
  // Destroying the Encoder releases its session; the test's own reference keeps the record alive,
  // so the next call can show that a released session delivers nothing.
  encoder.reset();
  EXPECT_FALSE(session->emitFrame({.key = false, .annexB = slice})) << "released";

  auto stream = rig.received();
  ASSERT_TRUE(stream.error.empty()) << stream.error;
  // Three frames were emitted before the release, but the empty one produces no message.
  ASSERT_EQ(stream.messages.size(), 2u);
  EXPECT_EQ(stream.messages[0].type, 1);
  EXPECT_EQ(stream.messages[0].payload,
            std::string(1, '\x01') + std::string(reinterpret_cast<const char*>(idr), sizeof idr));
  EXPECT_EQ(stream.messages[1].type, 1);
  // The length is given because the payload starts with zero bytes, at which a plain C string
  // would end: one flag byte of 0 plus the six bytes of the slice.
  EXPECT_EQ(stream.messages[1].payload, std::string("\x00\x00\x00\x00\x01\x41\x9A", 7));
}

}  // namespace
}  // namespace sky::test
