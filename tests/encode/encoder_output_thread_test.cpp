// Encoded frames arrive on the session's thread while the capture queue keeps
// submitting and reporting: every message must still reach the host whole.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "encode/encoder.h"
#include "encode/encoder_fixture.h"

namespace sky::test {
namespace {

TEST(EncoderOutputThreadTest, OutputOnAnotherThreadEmitsWholeMessages) {
  constexpr int kFrames = 40;
  // Larger than a pipe's buffer, so each video message takes several writes.
  std::vector<uint8_t> annexB(200'000);
  annexB[3] = 1;
  for (size_t i = 4; i < annexB.size(); ++i) annexB[i] = static_cast<uint8_t>(i * 7 | 1);
  const std::string expected = std::string(1, '\0') + std::string(annexB.begin(), annexB.end());

  EncoderRig rig;
  auto encoder = rig.make();
  auto session = rig.sessions.lastSession();
  // Every other submission fails, so the capture side writes info texts
  // while the output thread writes video.
  // The failures cycle through several codes, so that their texts show order.
  const EncoderErrc codes[] = {EncoderErrc::kBadFrame, EncoderErrc::kOutOfResources,
                               EncoderErrc::kCannotOpen};
  std::vector<std::optional<EncoderErrc>> failures;
  for (int i = 0; i < kFrames; ++i) {
    failures.push_back(i % 2 == 0 ? std::nullopt : std::optional(codes[i % 3]));
  }
  session->scriptEncodeFailures(failures);

  const std::thread::id captureThread = std::this_thread::get_id();
  std::thread outputThread([&] {
    ASSERT_NE(std::this_thread::get_id(), captureThread);
    for (int i = 0; i < kFrames; i += 2) {
      ASSERT_TRUE(session->waitForFrames(i + 1, std::chrono::seconds(10)));
      ASSERT_TRUE(session->emitFrame({.key = false, .annexB = annexB}));
    }
  });
  for (int i = 0; i < kFrames; ++i) encoder->encode(makeFrame(), ChangedArea::whole());
  outputThread.join();

  auto stream = rig.received();
  ASSERT_TRUE(stream.error.empty()) << stream.error;
  std::vector<std::string> texts;
  int videos = 0;
  for (const auto& message : stream.messages) {
    if (message.type == 1) {
      ++videos;
      EXPECT_TRUE(message.payload == expected) << "video message " << videos << " differs";
    } else {
      ASSERT_EQ(message.type, 3);
      texts.push_back(message.payload);
    }
  }
  EXPECT_EQ(videos, kFrames / 2);
  std::vector<std::string> expectedTexts;
  for (int i = 1; i < kFrames; i += 2)
    expectedTexts.push_back("ERR encode " + Error(codes[i % 3]).text());
  EXPECT_EQ(texts, expectedTexts);
}

}  // namespace
}  // namespace sky::test
