/*
 * Feeds encoded frames to buildVideoPayload and compares the resulting message byte for byte: one
 * flag byte, 1 for a key frame and 0 otherwise, then the frame's bytes as they were. A frame
 * without bytes must give no message at all, whatever its flag.
 */
#include "encode/video_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(VideoPayloadTest, FlagByteThenTheAnnexBBytesUnchanged) {
  struct Case {
    const char* name;
    bool key;
    Bytes annexB;
    std::optional<Bytes> payload;  // nothing: no message
  };
  const Case cases[] = {
      {.name = "key frame with its parameter sets",
       .key = true,
       .annexB = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65, 0x88},
       .payload = Bytes{1, 0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65, 0x88}},
      {.name = "delta frame",
       .key = false,
       .annexB = {0, 0, 0, 1, 0x41, 0x9A},
       .payload = Bytes{0, 0, 0, 0, 1, 0x41, 0x9A}},
      {.name = "three-byte start codes and trailing zeros are not rewritten",
       .key = false,
       .annexB = {0, 0, 0, 1, 0x41, 0xAA, 0, 0, 1, 0x41, 0xBB, 0, 0},
       .payload = Bytes{0, 0, 0, 0, 1, 0x41, 0xAA, 0, 0, 1, 0x41, 0xBB, 0, 0}},
      {.name = "a single byte", .key = true, .annexB = {0xFF}, .payload = Bytes{1, 0xFF}},
      {.name = "empty key frame", .key = true, .annexB = {}, .payload = std::nullopt},
      {.name = "empty delta frame", .key = false, .annexB = {}, .payload = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time is set to a nonzero value, yet no expected payload has room for it: a one-byte key
    // frame gives exactly two bytes.
    auto message = buildVideoPayload(EncodedFrame{.key = c.key, .annexB = c.annexB, .timeNs = 7});
    // Must stop the test on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(message.has_value(), c.payload.has_value());
    if (!message) continue;
    EXPECT_EQ(message->type(), MessageType::kVideo);
    auto payload = message->payload();
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), *c.payload);
  }
}

}  // namespace
}  // namespace sky
