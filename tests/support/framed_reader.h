#pragma once
// Parses a whole SKF1 stream as the host would, checking every magic and length.
//
//   auto stream = parseFramedStream(result.out);
//   ASSERT_TRUE(stream.error.empty()) << stream.error;
//   EXPECT_EQ(stream.messages[0].type, 3);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sky::test {

struct FramedMessage {
  uint8_t type = 0;
  std::string payload;
};

struct FramedStream {
  std::vector<FramedMessage> messages;
  std::string error;  // empty when the stream parsed to its last byte
};

FramedStream parseFramedStream(std::string_view bytes);

// The payloads of the info texts, in order.
std::vector<std::string> infoTexts(const FramedStream& stream);

}  // namespace sky::test
