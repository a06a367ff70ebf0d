// The host's reader of the framed stream: whole messages from any chunking,
// and a broken stream named with its byte offset.
#include "host/skf_stream_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace sky::host {
namespace {

// Builds framed streams in memory and checks what the reader makes of them, whole, cut in two or
// byte by byte. A message is the magic SKF1, a type byte, a four-byte big-endian length and the
// payload; sampleStream strings such frames together and notes where they start, and
// expectMessages compares the reader's output with those notes. Broken streams are checked for
// error text, offset and the messages delivered before the fault. A reader is fed in stream order,
// then told of the end with finish.
std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  // Most significant length byte first: a payload of 300 bytes, 0x012C, is written as 0, 0, 1,
  // 0x2C.
  std::vector<uint8_t> m = {
      'S', 'K', 'F', '1', type, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// A literal passed here becomes a string_view that ends at its first zero byte, so frames
// containing zeros have to be spelled out as byte lists instead.
std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

struct Expected {
  SkfType type;
  size_t size;
  uint64_t offset;
};

// Every type, an empty info text, and a payload long enough to have a 256
// in its length field.
std::vector<uint8_t> sampleStream(std::vector<Expected>& expected) {
  std::vector<uint8_t> s;
  const auto add = [&](SkfType type, std::vector<uint8_t> payload) {
    // Must run before the append: the size of s is then the offset of this message's first header
    // byte. The notice after the 14-byte READY text gets 9 + 14 = 23.
    expected.push_back({type, payload.size(), s.size()});
    append(s, frame(static_cast<uint8_t>(type), payload));
  };
  add(SkfType::kInfo, bytesOf("READY 1280x720"));
  add(SkfType::kNotice, {});
  std::vector<uint8_t> video(300, 0xAB);
  video[0] = 1;
  add(SkfType::kVideo, video);
  add(SkfType::kInfo, {});
  // Eight header bytes and three frames, 20 bytes in all. The header fields are just 0x01 bytes,
  // yet the reader has to accept the message: judging them is left to the payload decoder.
  std::vector<uint8_t> audio(8 + 4 * 3, 0x01);
  add(SkfType::kAudio, audio);
  add(SkfType::kNotice, {});
  return s;
}

void expectMessages(const std::vector<SkfMessage>& got, const std::vector<Expected>& expected,
                    const std::vector<uint8_t>& stream) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(got[i].type, expected[i].type);
    EXPECT_EQ(got[i].offset, expected[i].offset);
    // Fatal, because the comparison below takes its length from the received payload and would run
    // past the stream if that were too long.
    ASSERT_EQ(got[i].payload.size(), expected[i].size);
    EXPECT_TRUE(
        std::equal(got[i].payload.begin(), got[i].payload.end(),
                   stream.begin() + static_cast<long>(expected[i].offset + kSkfHeaderSize)));
  }
}

TEST(SkfStreamReaderTest, StreamSplitAtEveryOffsetGivesTheSameMessages) {
  std::vector<Expected> expected;
  const auto stream = sampleStream(expected);
  // The bound is inclusive, so the first and last rounds feed an empty chunk, which has to succeed
  // and change nothing. Both feeds append to the same list.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SkfStreamReader reader;
    std::vector<SkfMessage> got;
    ASSERT_TRUE(reader.feed(std::span(stream).first(cut), got));
    ASSERT_TRUE(reader.feed(std::span(stream).subspan(cut), got));
    EXPECT_TRUE(reader.finish());
    expectMessages(got, expected, stream);
    EXPECT_EQ(reader.offset(), stream.size());
  }
}

TEST(SkfStreamReaderTest, StreamFedByteByByteGivesEachMessageWithItsLastByte) {
  std::vector<Expected> expected;
  const auto stream = sampleStream(expected);
  SkfStreamReader reader;
  std::vector<SkfMessage> got;
  size_t next = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    ASSERT_TRUE(reader.feed(std::span(stream).subspan(i, 1), got));
    // A message is due as soon as its last byte is in, not when the next one starts. The first
    // ends after 0 + 9 + 14 = 23 bytes, at i = 22; a notice has no payload and is due with its
    // last header byte.
    const bool lastByteOfNext =
        next < expected.size() &&
        i + 1 == expected[next].offset + kSkfHeaderSize + expected[next].size;
    if (lastByteOfNext) ++next;
    ASSERT_EQ(got.size(), next) << "after byte " << i;
  }
  EXPECT_TRUE(reader.finish());
  expectMessages(got, expected, stream);
}

struct BrokenCase {
  const char* name;
  std::vector<uint8_t> stream;
  std::string error;
  uint64_t offset;
  size_t messagesBefore = 0;
  bool onlyAtEnd = false;  // the fault shows only when the stream ends
};

TEST(SkfStreamReaderTest, BrokenStreamsNameTheFaultAndItsOffset) {
  std::vector<uint8_t> ready = frame(3, bytesOf("READY 2x2"));  // 18 bytes
  const auto after = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> s = ready;
    append(s, tail);
    return s;
  };
  // After the 18-byte READY message, the second one has its fourth magic byte at 21, its type at
  // 22 and its length at 23. Streams that stop at the type byte show that a fault is reported
  // without waiting for the rest of the header. 0x800C is 32780, or 8 + 4 * 8193: one frame too
  // many.
  const std::vector<BrokenCase> cases = {
      {.name = "bad magic first byte",
       .stream = bytesOf("XKF1"),
       .error = "bad magic at offset 0: byte 0x58 where \"SKF1\" has 'S'",
       .offset = 0},
      {.name = "bad magic in the second message",
       .stream = after(bytesOf("SKF2")),
       .error = "bad magic at offset 21: byte 0x32 where \"SKF1\" has '1'",
       .offset = 21,
       .messagesBefore = 1},
      {.name = "type 0",
       .stream = after({'S', 'K', 'F', '1', 0}),
       .error = "unknown message type 0 at offset 22",
       .offset = 22,
       .messagesBefore = 1},
      {.name = "type 5",
       .stream = {'S', 'K', 'F', '1', 5, 0, 0, 0, 0},
       .error = "unknown message type 5 at offset 4",
       .offset = 4},
      {.name = "notice with a payload",
       .stream = after({'S', 'K', 'F', '1', 2, 0, 0, 0, 1}),
       .error = "bad length at offset 23: a notice has an empty payload, not 1 bytes",
       .offset = 23,
       .messagesBefore = 1},
      {.name = "video without flag byte",
       .stream = {'S', 'K', 'F', '1', 1, 0, 0, 0, 0},
       .error = "bad length at offset 5: a video payload holds at least its flag byte",
       .offset = 5},
      {.name = "audio of no frame",
       .stream = {'S', 'K', 'F', '1', 4, 0, 0, 0, 8},
       .error = "bad length at offset 5: an audio payload is 8 bytes plus 4 per frame, 1 to 8192 "
                "frames, not 8 bytes",
       .offset = 5},
      {.name = "audio of a part frame",
       .stream = {'S', 'K', 'F', '1', 4, 0, 0, 0, 14},
       .error = "bad length at offset 5: an audio payload is 8 bytes plus 4 per frame, 1 to 8192 "
                "frames, not 14 bytes",
       .offset = 5},
      {.name = "audio of 8193 frames",
       .stream = {'S', 'K', 'F', '1', 4, 0, 0, 0x80, 0x0C},
       .error = "bad length at offset 5: an audio payload is 8 bytes plus 4 per frame, 1 to 8192 "
                "frames, not 32780 bytes",
       .offset = 5},
      {.name = "truncated header",
       .stream = after({'S', 'K', 'F', '1', 1, 0}),
       .error = "truncated message at offset 18: the stream ends after 6 of its 9 header bytes",
       .offset = 24,
       .messagesBefore = 1,
       .onlyAtEnd = true},
      {.name = "truncated payload",
       .stream = after({'S', 'K', 'F', '1', 1, 0, 0, 1, 0x2C, 1, 2}),
       .error = "truncated message at offset 18: the stream ends after 2 of its 300 payload bytes",
       .offset = 29,
       .messagesBefore = 1,
       .onlyAtEnd = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SkfStreamReader reader;
    std::vector<SkfMessage> got;
    // A truncated stream looks like one still under way, so feed succeeds and only finish can
    // report it. For the other faults feed itself fails, yet messages completed earlier in the
    // same chunk are still delivered.
    EXPECT_EQ(reader.feed(c.stream, got), c.onlyAtEnd);
    EXPECT_EQ(got.size(), c.messagesBefore);
    if (c.onlyAtEnd) {
      EXPECT_FALSE(reader.finish());
    }
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.error(), c.error);
    // For a truncation this is where the stream ended, while the error text names where the
    // message began: 24 and 18 for the cut header.
    EXPECT_EQ(reader.offset(), c.offset);
  }
}

TEST(SkfStreamReaderTest, NothingIsReadAfterTheStreamBroke) {
  SkfStreamReader reader;
  std::vector<SkfMessage> got;
  EXPECT_FALSE(reader.feed(bytesOf("SKF1\x07"), got));
  const std::string error = reader.error();
  // A sound frame, to show that the failure is permanent: it yields no message and leaves the
  // first error in place.
  EXPECT_FALSE(reader.feed(frame(3, bytesOf("late")), got));
  EXPECT_FALSE(reader.finish());
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(reader.error(), error);
}

TEST(SkfStreamReaderTest, LargestAudioPayloadAndAnEmptyStreamAreSound) {
  EXPECT_TRUE(SkfStreamReader().finish());  // no byte at all is a whole stream
  SkfStreamReader reader;
  std::vector<SkfMessage> got;
  // 8 + 4 * 8192 is 32776 bytes, the upper limit itself; the broken streams above hold the next
  // size up.
  ASSERT_TRUE(reader.feed(frame(4, std::vector<uint8_t>(8 + 4 * 8192, 0)), got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.size(), 32776u);
}

}  // namespace
}  // namespace sky::host
