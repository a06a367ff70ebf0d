// When the splicer may write a skip picture, and what it does to units it
// cannot number: on units written here.
#include "platform/x264/h264_skip_splicer.h"

#include <gtest/gtest.h>

#include "platform/x264/h264_bits.h"

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

// 00 00 00 01, then the header byte and the escaped RBSP.
void appendUnit(uint8_t header, const RbspWriter& rbsp, Bytes& au) {
  au.insert(au.end(), {0, 0, 0, 1, header});
  appendEscaped(rbsp.bytes(), au);
}

// A High-profile SPS of 2x2 macroblocks, frame_num of 4 bits.
Bytes spsAndPps(uint32_t pocType) {
  RbspWriter sps;
  for (uint32_t v : {100u, 0u, 40u}) sps.bits(v, 8);
  sps.ue(0);
  for (uint32_t v : {1u, 0u, 0u}) sps.ue(v);  // 4:2:0, 8 bits
  sps.bits(0, 2);
  sps.ue(0);  // log2_max_frame_num - 4
  sps.ue(pocType);
  if (pocType == 0) sps.ue(0);
  sps.ue(1);  // one reference frame
  sps.bit(false);
  sps.ue(1);
  sps.ue(1);
  for (bool b : {true, true, false, false}) sps.bit(b);
  sps.trailingBits();
  RbspWriter pps;
  pps.ue(0);
  pps.ue(0);
  pps.bit(false);  // CAVLC
  pps.bit(false);
  for (int i = 0; i < 3; ++i) pps.ue(0);
  pps.bits(0, 3);
  for (int i = 0; i < 3; ++i) pps.se(0);
  pps.bits(0b100, 3);
  pps.trailingBits();
  Bytes au;
  appendUnit(0x67, sps, au);
  appendUnit(0x68, pps, au);
  return au;
}

// A slice's start: first_mb, type, PPS, frame_num, then filler bits.
Bytes slice(uint8_t header, uint32_t frameNum) {
  RbspWriter w;
  w.ue(0);
  w.ue(header == 0x65 ? 7 : 5);
  w.ue(0);
  w.bits(frameNum, 4);
  w.bits(0xA5A5, 16);
  w.trailingBits();
  Bytes au;
  appendUnit(header, w, au);
  return au;
}

Bytes idr(uint32_t pocType) {
  Bytes au = spsAndPps(pocType);
  const Bytes s = slice(0x65, 0);
  au.insert(au.end(), s.begin(), s.end());
  return au;
}

uint32_t frameNumOf(std::span<const uint8_t> au) {
  // After the start code and the header byte: 1, 00110 or 0001000, 1, then frame_num.
  const Bytes rbsp = unescaped(au.subspan(5));
  RbspReader r(rbsp);
  r.ue();
  r.ue();
  r.ue();
  return r.bits(4);
}

TEST(SkipPictureSplicerTest, SkipsOnlyAfterAnIdrOfAStreamThatAllowsThem) {
  SkipPictureSplicer splicer;
  EXPECT_FALSE(splicer.canSkip());
  const Bytes p = slice(0x41, 1);
  const auto asIs = splicer.pass(p);
  EXPECT_EQ(Bytes(asIs.begin(), asIs.end()), p) << "no IDR yet: passed as it is";
  EXPECT_FALSE(splicer.canSkip());
  EXPECT_TRUE(splicer.skip().empty());

  const Bytes typeZero = idr(0);
  const auto passed = splicer.pass(typeZero);
  EXPECT_TRUE(std::equal(passed.begin(), passed.end(), typeZero.begin(), typeZero.end()));
  EXPECT_FALSE(splicer.canSkip()) << "picture order counts of type 0";

  splicer.pass(idr(2));
  ASSERT_TRUE(splicer.canSkip());
}

TEST(SkipPictureSplicerTest, NumbersSkipPicturesOnAndTheEncodersSlicesAfterThem) {
  SkipPictureSplicer splicer;
  splicer.pass(idr(2));
  EXPECT_EQ(frameNumOf(splicer.pass(slice(0x41, 1))), 1u) << "nothing to renumber yet";
  // Skip pictures 2 to 16 wrap past MaxFrameNum (16) to 0 and on.
  for (uint32_t n = 2; n <= 17; ++n) EXPECT_EQ(frameNumOf(splicer.skip()), n % 16);
  EXPECT_EQ(frameNumOf(splicer.pass(slice(0x41, 2))), 2u);
  EXPECT_EQ(frameNumOf(splicer.skip()), 3u);
  EXPECT_EQ(frameNumOf(splicer.pass(slice(0x41, 3))), 4u);
  // A non-reference slice counts on from the last reference, and moves none.
  EXPECT_EQ(frameNumOf(splicer.pass(slice(0x01, 4))), 5u);
  EXPECT_EQ(frameNumOf(splicer.skip()), 5u);
  // A new IDR starts again from 0.
  splicer.pass(idr(2));
  EXPECT_EQ(frameNumOf(splicer.pass(slice(0x41, 1))), 1u);
  EXPECT_EQ(frameNumOf(splicer.skip()), 2u);
}

}  // namespace
}  // namespace sky
