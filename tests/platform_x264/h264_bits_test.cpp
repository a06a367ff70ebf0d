// RBSP bits and emulation prevention, by tables of codes written as bits.
#include "platform/x264/h264_bits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

// "1 010 011" as bytes, the last one padded with zeros.
Bytes fromBits(const std::string& text) {
  Bytes bytes;
  int n = 0;
  for (const char c : text) {
    // Spaces only separate the codes for the reader and add no bits.
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) bytes.push_back(0);
    // The first bit is the highest of its byte: "1 010 011" gives 10100110, or 0xA6.
    if (c == '1') bytes.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return bytes;
}

TEST(H264BitsTest, WritesFixedWidthAndExpGolombCodes) {
  struct Case {
    const char* name;
    std::function<void(RbspWriter&)> write;
    std::string bits;  // then the writer's trailing bits
  };
  // The largest ue value plus one is 32 ones. Its code is 31 zeros, then those 32 ones, 63 bits in
  // all.
  const std::string ones31(31, '1');
  const std::string zeros31(31, '0');
  const Case cases[] = {
      {"ue 0 to 3",
       [](RbspWriter& w) {
         // The code is v + 1 in binary after one zero fewer than it has digits: 3 gives 100, so
         // 00100.
         for (uint32_t v : {0u, 1u, 2u, 3u}) w.ue(v);
       },
       "1 010 011 00100"},
      {"ue 6, 7, 254",
       [](RbspWriter& w) {
         for (uint32_t v : {6u, 7u, 254u}) w.ue(v);
       },
       "00111 0001000 000000011111111"},
      {"ue at its largest", [](RbspWriter& w) { w.ue(0xFFFFFFFEu); }, zeros31 + "1" + ones31},
      {"se 0, 1, -1, 2, -2",
       [](RbspWriter& w) {
         // Signed values take the ue codes in the order 0, 1, -1, 2, -2, so -2 is written as ue 4.
         for (int v : {0, 1, -1, 2, -2}) w.se(v);
       },
       "1 010 011 00100 00101"},
      {"fixed widths",
       [](RbspWriter& w) {
         w.bits(5, 3);
         // A width of zero adds no bits.
         w.bits(0, 0);
         w.bits(0xFFFFFFFFu, 32);
       },
       "101" + ones31 + "1"},
      {"CABAC alignment",
       [](RbspWriter& w) {
         w.bit(false);
         w.alignWithOnes();
         // Already aligned by the call before, so this one must add nothing.
         w.alignWithOnes();
       },
       "01111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RbspWriter w;
    c.write(w);
    w.trailingBits();
    EXPECT_TRUE(w.byteAligned());
    // The added 1 is the stop bit, and fromBits pads with zeros as trailingBits does. After the
    // aligned CABAC case that makes a whole extra byte, 0x80.
    EXPECT_EQ(w.bytes(), fromBits(c.bits + " 1"));
  }
}

TEST(H264BitsTest, ReadsBackWhatWasWrittenAndFailsPastTheEnd) {
  RbspWriter w;
  w.ue(0);
  w.ue(8159);
  w.se(-26);
  w.se(25);
  w.bits(0x2A5, 10);
  w.ue(0xFFFFFFFEu);
  w.trailingBits();
  RbspReader r(w.bytes());
  EXPECT_EQ(r.ue(), 0u);
  EXPECT_EQ(r.ue(), 8159u);
  EXPECT_EQ(r.se(), -26);
  EXPECT_EQ(r.se(), 25);
  EXPECT_EQ(r.bits(10), 0x2A5u);
  EXPECT_EQ(r.ue(), 0xFFFFFFFEu);
  EXPECT_TRUE(r.bit());  // the stop bit
  EXPECT_TRUE(r.ok());
  // The codes take 121 bits and the stop bit makes 122, so of 128 only 6 are left and reading 8
  // must fail.
  r.bits(8);
  EXPECT_FALSE(r.ok()) << "only padding was left";
  // After a failure the reader stays failed and gives zeros.
  EXPECT_EQ(r.ue(), 0u);

  const Bytes noEnd = fromBits(std::string(40, '0'));
  RbspReader tooLong(noEnd);
  tooLong.ue();
  EXPECT_FALSE(tooLong.ok()) << "33 zeros and more are no code";
}

TEST(H264BitsTest, EscapesEveryTwoZerosBeforeALowByteAndUnescapesBack) {
  struct Case {
    Bytes rbsp;
    Bytes nal;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 3, 0}},
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 2}, {0, 0, 3, 2}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
      {{0xAB, 0, 0, 0, 0, 1}, {0xAB, 0, 0, 3, 0, 0, 3, 1}},
      {{0, 1, 0, 0}, {0, 1, 0, 0, 3}},  // the last byte of a unit is never 00
      {{0, 0x80}, {0, 0x80}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.rbsp));
    // A byte already in the output shows that the escaped bytes are appended and what was there is
    // kept.
    Bytes nal{0x41};
    appendEscaped(c.rbsp, nal);
    EXPECT_EQ(Bytes(nal.begin() + 1, nal.end()), c.nal);
    // The way back must also drop a 3 at the very end, as in 0, 1, 0, 0, 3.
    EXPECT_EQ(unescaped(c.nal), c.rbsp);
  }
}

}  // namespace
}  // namespace sky
