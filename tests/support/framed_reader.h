#pragma once
// A whole SKF1 stream read by the reference host's reader (host/skf_stream_reader.h),
// in the shape the tests over fakes compare with: the type byte and the
// payload as a string.
//
//   auto stream = parseFramedStream(pipe.finish());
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
  std::vector<FramedMessage> messages;  // those before the first fault
  std::string error;                    // the reader's; empty when the stream is whole
};

FramedStream parseFramedStream(std::string_view bytes);

// The payloads of the info texts, in order.
std::vector<std::string> infoTexts(const FramedStream& stream);

}  // namespace sky::test
