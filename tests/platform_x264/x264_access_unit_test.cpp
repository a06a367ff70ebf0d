#include "platform/x264/x264_access_unit.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
  int type;
  bool longStartCode;
  Bytes body;  // after the start code
};

// The run and NAL table x264 would return for these units.
struct Written {
  Bytes run;
  std::vector<x264_nal_t> nals;

  explicit Written(const std::vector<Unit>& units) {
    std::vector<size_t> offsets;
    for (const Unit& u : units) {
      offsets.push_back(run.size());
      if (u.longStartCode) run.push_back(0);
      run.insert(run.end(), {0, 0, 1});
      run.insert(run.end(), u.body.begin(), u.body.end());
    }
    for (size_t i = 0; i < units.size(); ++i) {
      x264_nal_t nal{};
      nal.i_type = units[i].type;
      nal.b_long_startcode = units[i].longStartCode;
      nal.p_payload = run.data() + offsets[i];
      nal.i_payload = int((i + 1 < units.size() ? offsets[i + 1] : run.size()) - offsets[i]);
      nals.push_back(nal);
    }
  }
};

TEST(X264AccessUnitTest, EveryUnitGetsAFourByteStartCodeAndTheVersionTextGoes) {
  struct Case {
    const char* name;
    std::vector<Unit> units;
    Bytes wire;
    bool asWritten;  // the view is x264's own run
  };
  const Case cases[] = {
      {.name = "one slice after the first frame: as written",
       .units = {{NAL_SLICE, true, {0x41, 0x9A}}},
       .wire = {0, 0, 0, 1, 0x41, 0x9A},
       .asWritten = true},
      {.name = "an IDR of one slice after the first: as written",
       .units = {{NAL_SPS, true, {0x67, 0x64}},
                 {NAL_PPS, true, {0x68, 0xEE}},
                 {NAL_SLICE_IDR, true, {0x65}}},
       .wire = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65},
       .asWritten = true},
      {.name = "the first IDR: version text dropped, slices lengthened",
       .units = {{NAL_SPS, true, {0x67, 0x64}},
                 {NAL_PPS, true, {0x68, 0xEE}},
                 {NAL_SEI, false, {0x06, 0x05, 0xAA}},
                 {NAL_SLICE_IDR, false, {0x65, 0x01}},
                 {NAL_SLICE_IDR, false, {0x65, 0x02}}},
       .wire = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE,
                0, 0, 0, 1, 0x65, 0x01, 0, 0, 0, 1, 0x65, 0x02},
       .asWritten = false},
      {.name = "four slices of a plain frame",
       .units = {{NAL_SLICE, true, {0x41, 1}},
                 {NAL_SLICE, false, {0x41, 2}},
                 {NAL_SLICE, false, {0x41, 3}},
                 {NAL_SLICE, false, {0x41, 4, 0}}},
       .wire = {0, 0, 0, 1,    0x41, 1, 0, 0, 0, 1,    0x41, 2, 0,
                0, 0, 1, 0x41, 3,    0, 0, 0, 1, 0x41, 4,    0},
       .asWritten = false},
      {.name = "a long start code on a unit that goes",
       .units = {{NAL_SEI, true, {0x06, 0x05}}, {NAL_SLICE, true, {0x41}}},
       .wire = {0, 0, 0, 1, 0x41},
       .asWritten = false},
      {.name = "nothing", .units = {}, .wire = {}, .asWritten = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written written(c.units);
    std::vector<uint8_t> scratch;
    const auto wire = wireAccessUnit(written.nals, scratch);
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), c.wire);
    EXPECT_EQ(!wire.empty() && wire.data() == written.run.data(), c.asWritten);
  }
}

TEST(X264AccessUnitTest, TheScratchIsReusedAcrossFrames) {
  const Written large(
      {{NAL_SLICE, true, Bytes(1000, 0x41)}, {NAL_SLICE, false, Bytes(1000, 0x42)}});
  const Written small({{NAL_SLICE, true, {0x41}}, {NAL_SLICE, false, {0x42}}});
  std::vector<uint8_t> scratch;
  ASSERT_EQ(wireAccessUnit(large.nals, scratch).size(), 2008u);
  const uint8_t* memory = scratch.data();
  const auto wire = wireAccessUnit(small.nals, scratch);
  EXPECT_EQ(Bytes(wire.begin(), wire.end()), (Bytes{0, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x42}));
  EXPECT_EQ(scratch.data(), memory) << "no new allocation for a smaller frame";
}

}  // namespace
}  // namespace sky
