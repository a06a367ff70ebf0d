// Which SPS and PPS let a skip picture join a stream, the frame_num of a
// slice rewritten, and the splicer's numbering, on units written here.
#include "platform/x264/h264_stream_syntax.h"

#include <gtest/gtest.h>

#include "platform/x264/h264_bits.h"
#include "platform/x264/h264_skip_splicer.h"
#include "platform/x264/h264_slice_renumbering.h"

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

// The defaults make a stream the reader accepts, so a case names just the fields it changes and a
// refusal comes from those. Sizes are in macroblocks less one, as the syntax codes them: 19 and 14
// stand for 20 by 15 macroblocks, 320x240 pixels.
struct SpsFields {
  uint32_t profile = 100;
  uint32_t chromaFormat = 1;
  bool scalingMatrices = false;
  uint32_t log2MaxFrameNumMinus4 = 0;
  uint32_t pocType = 2;
  uint32_t referenceFrames = 1;
  uint32_t widthMinus1 = 19;
  uint32_t heightMinus1 = 14;
  bool frameMbsOnly = true;
  bool truncated = false;
};

// Writes plain RBSP with no NAL header byte and no escapes, the form readStreamSyntax is handed
// below. The order is that of the SPS syntax; a field out of place shifts the meaning of the bits
// after it.
Bytes sps(const SpsFields& f) {
  RbspWriter w;
  w.bits(f.profile, 8);
  w.bits(0, 8);
  w.bits(40, 8);
  w.ue(0);  // sps id
  // A Main profile SPS carries no chroma field, so the reader must take 4:2:0 as given: the
  // profile 77 case still expects chroma, from the default chromaFormat of 1.
  if (f.profile == 100) {
    w.ue(f.chromaFormat);
    w.ue(0);
    w.ue(0);
    w.bit(false);
    w.bit(f.scalingMatrices);
  }
  w.ue(f.log2MaxFrameNumMinus4);
  w.ue(f.pocType);
  if (f.pocType == 0) w.ue(2);
  w.ue(f.referenceFrames);
  w.bit(false);
  if (f.truncated) return w.bytes();
  w.ue(f.widthMinus1);
  w.ue(f.heightMinus1);
  w.bit(f.frameMbsOnly);
  w.bit(true);   // direct 8x8 inference
  w.bit(false);  // cropping
  w.bit(false);  // VUI
  w.trailingBits();
  return w.bytes();
}

struct PpsFields {
  uint32_t spsId = 0;
  bool cabac = true;
  uint32_t sliceGroupsMinus1 = 0;
  bool weighted = true;
  int32_t picInitQpMinus26 = -3;
  bool redundantPictures = false;
};

Bytes pps(const PpsFields& f) {
  RbspWriter w;
  w.ue(0);  // pps id
  w.ue(f.spsId);
  w.bit(f.cabac);
  w.bit(false);
  w.ue(f.sliceGroupsMinus1);
  if (f.sliceGroupsMinus1 > 0) w.ue(0);  // interleaved
  // Map type 0 wants one run length per slice group: sliceGroupsMinus1 of 1 gives a bound of 2,
  // for two groups. With 0 the bound is 0 and nothing is written.
  for (uint32_t g = 0; g < f.sliceGroupsMinus1 + (f.sliceGroupsMinus1 > 0 ? 1 : 0); ++g) w.ue(0);
  w.ue(0);
  w.ue(0);
  w.bit(f.weighted);
  w.bits(0, 2);
  w.se(f.picInitQpMinus26);
  w.se(0);
  w.se(0);
  w.bit(true);  // deblocking control
  w.bit(false);
  w.bit(f.redundantPictures);
  w.trailingBits();
  return w.bytes();
}

TEST(H264StreamSyntaxTest, TakesProgressiveOneReferenceStreamsOfPictureOrderType2Only) {
  struct Case {
    const char* name;
    SpsFields sps;
    PpsFields pps;
    bool skippable;
  };
  const Case cases[] = {
      {.name = "x264's shape: High, CABAC, weighted P", .sps = {}, .pps = {}, .skippable = true},
      {.name = "Main profile, CAVLC",
       .sps = {.profile = 77},
       .pps = {.cabac = false, .weighted = false},
       .skippable = true},
      {.name = "monochrome", .sps = {.chromaFormat = 0}, .pps = {}, .skippable = true},
      {.name = "picture order counts of type 0",
       .sps = {.pocType = 0},
       .pps = {},
       .skippable = false},
      {.name = "two reference frames",
       .sps = {.referenceFrames = 2},
       .pps = {},
       .skippable = false},
      {.name = "no reference frames", .sps = {.referenceFrames = 0}, .pps = {}, .skippable = false},
      {.name = "fields", .sps = {.frameMbsOnly = false}, .pps = {}, .skippable = false},
      {.name = "scaling matrices", .sps = {.scalingMatrices = true}, .pps = {}, .skippable = false},
      {.name = "4:2:2", .sps = {.chromaFormat = 2}, .pps = {}, .skippable = false},
      {.name = "cut short", .sps = {.truncated = true}, .pps = {}, .skippable = false},
      {.name = "a PPS of another SPS", .sps = {}, .pps = {.spsId = 1}, .skippable = false},
      {.name = "slice groups", .sps = {}, .pps = {.sliceGroupsMinus1 = 1}, .skippable = false},
      {.name = "redundant pictures",
       .sps = {},
       .pps = {.redundantPictures = true},
       .skippable = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto syntax = readStreamSyntax(sps(c.sps), pps(c.pps));
    ASSERT_EQ(syntax.has_value(), c.skippable);
    if (!syntax) continue;
    EXPECT_EQ(syntax->widthInMacroblocks, c.sps.widthMinus1 + 1);
    EXPECT_EQ(syntax->heightInMacroblocks, c.sps.heightMinus1 + 1);
    EXPECT_EQ(syntax->log2MaxFrameNum, int(c.sps.log2MaxFrameNumMinus4) + 4);
    EXPECT_EQ(syntax->chroma, c.sps.chromaFormat != 0);
    EXPECT_EQ(syntax->cabac, c.pps.cabac);
    EXPECT_EQ(syntax->weightedPrediction, c.pps.weighted);
    // The PPS codes the quantiser as a distance from 26, so the default of -3 must come back as
    // 23.
    EXPECT_EQ(syntax->picInitQp, 26 + c.pps.picInitQpMinus26);
  }
}

// A slice NAL: header byte, the fields before frame_num, frame_num, and
// `rest` as the remaining RBSP bytes.
Bytes slice(uint8_t header, uint32_t firstMb, int log2MaxFrameNum, uint32_t frameNum,
            const Bytes& rest) {
  // The position of frame_num depends on firstMb: 0 takes one bit, so frame_num starts at bit 3
  // after the header, while 8159 takes 25 bits and moves it to bit 27.
  RbspWriter w;
  w.ue(firstMb);
  w.ue(0);
  w.ue(0);
  w.bits(frameNum, log2MaxFrameNum);
  for (uint8_t b : rest) w.bits(b, 8);
  w.trailingBits();
  Bytes nal{header};
  appendEscaped(w.bytes(), nal);
  return nal;
}

// Inside a NAL, 00 00 must not be followed by 00, 01 or 02; 00 00 03 is what an escape leaves and
// may stay. Adding 2 to i, not taking it from the size, keeps a very short NAL from wrapping the
// unsigned bound.
bool hasForbiddenRun(const Bytes& nal) {
  for (size_t i = 0; i + 2 < nal.size(); ++i) {
    if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] <= 2) return true;
  }
  return false;
}

TEST(H264SliceRenumberingTest, RewritesFrameNumAloneAndMakesTheEscapesAgain) {
  struct Case {
    const char* name;
    uint32_t firstMb;
    int log2MaxFrameNum;
    uint32_t from, to;
    Bytes rest;
  };
  // In the first case the RBSP starts FF FF E0 with frame_num 0xFFFF and needs no escape. With 0
  // it starts E0 00 00 00, so an 03 has to go in before the last of these zeros and the NAL grows
  // by a byte. The second case runs the other way and the NAL shrinks.
  const Case cases[] = {
      {"escapes appear", 0, 16, 0xFFFF, 0, {0x00, 0x01, 0x00, 0x00, 0x02}},
      {"escapes go", 0, 16, 0, 0xFFFF, {0x00, 0x01}},
      {"a narrow frame_num after a long first_mb", 8159, 4, 3, 12, {0x9A, 0, 0, 0}},
      {"the top bit only", 1, 9, 0, 256, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = slice(0x41, c.firstMb, c.log2MaxFrameNum, c.from, c.rest);
    const Bytes expected = slice(0x41, c.firstMb, c.log2MaxFrameNum, c.to, c.rest);
    const auto start = readSliceStart(before, c.log2MaxFrameNum);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->frameNum, c.from);
    // Header 0x41 is a non-IDR slice, type 1, with a reference level of 2.
    EXPECT_TRUE(start->reference);
    EXPECT_FALSE(start->idr);
    // The byte already there shows that the call appends and leaves earlier contents alone.
    Bytes wire{0xEE};
    ASSERT_TRUE(appendRenumbered(before, c.log2MaxFrameNum, c.to, wire));
    Bytes wanted{0xEE, 0, 0, 0, 1};
    wanted.insert(wanted.end(), expected.begin(), expected.end());
    EXPECT_EQ(wire, wanted);
    // Skips the marker and the four-byte start code, which is itself a forbidden run.
    EXPECT_FALSE(hasForbiddenRun(Bytes(wire.begin() + 5, wire.end())));
  }
  Bytes untouched;
  EXPECT_FALSE(appendRenumbered(Bytes{0x67, 0x64, 0x00}, 4, 1, untouched)) << "an SPS";
  EXPECT_FALSE(appendRenumbered(Bytes{0x41}, 4, 1, untouched)) << "cut short";
  EXPECT_TRUE(untouched.empty());
}

}  // namespace
}  // namespace sky
