/*
 * Builds length-prefixed NAL units the way x264 returns them and checks that wireAccessUnit turns
 * them into a start-code stream inside the same memory. Written lays the units end to end in one
 * run and points a NAL table into it; the test passes that table on and compares the returned
 * bytes with the expected wire. The result is a view of the run, so the Written object has to
 * outlive it.
 */
#include "platform/x264/x264_access_unit.h"

#include <gtest/gtest.h>

#include <vector>

namespace sky {
namespace {

using Bytes = std::vector<uint8_t>;

struct Unit {
  int type;
  Bytes body;  // after the length prefix
};

// The run and NAL table x264 returns for these units with length prefixes.
struct Written {
  Bytes run;
  // These entries point into run, so a copy of a Written would still refer to the first object's
  // bytes.
  std::vector<x264_nal_t> nals;

  explicit Written(const std::vector<Unit>& units) {
    std::vector<size_t> offsets;
    for (const Unit& u : units) {
      offsets.push_back(run.size());
      const auto n = static_cast<uint32_t>(u.body.size());
      run.insert(run.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
      run.insert(run.end(), u.body.begin(), u.body.end());
    }
    // A second pass, because run may reallocate while it grows: pointers taken in the first loop
    // could dangle. Offsets survive that and become pointers once run is complete.
    for (size_t i = 0; i < units.size(); ++i) {
      x264_nal_t nal{};
      nal.i_type = units[i].type;
      nal.p_payload = run.data() + offsets[i];
      // The payload size counts the four prefix bytes, while the prefix itself does not: a body of
      // 2 bytes has prefix 0 0 0 2 and i_payload 6.
      nal.i_payload = int(units[i].body.size() + 4);
      nals.push_back(nal);
    }
  }
};

TEST(X264AccessUnitTest, EveryUnitGetsAFourByteStartCodeInPlaceAndTheVersionTextGoes) {
  struct Case {
    const char* name;
    std::vector<Unit> units;
    Bytes wire;
  };
  const Case cases[] = {
      {.name = "one slice", .units = {{NAL_SLICE, {0x41, 0x9A}}}, .wire = {0, 0, 0, 1, 0x41, 0x9A}},
      {.name = "an IDR of one slice",
       .units = {{NAL_SPS, {0x67, 0x64}}, {NAL_PPS, {0x68, 0xEE}}, {NAL_SLICE_IDR, {0x65}}},
       .wire = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 0, 1, 0x65}},
      {.name = "the first IDR, two slices: the version text goes",
       .units = {{NAL_SPS, {0x67, 0x64}},
                 {NAL_PPS, {0x68, 0xEE}},
                 {NAL_SEI, {0x06, 0x05, 0xAA}},
                 {NAL_SLICE_IDR, {0x65, 0x01}},
                 {NAL_SLICE_IDR, {0x65, 0x02}}},
       .wire = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE,
                0, 0, 0, 1, 0x65, 0x01, 0, 0, 0, 1, 0x65, 0x02}},
      {.name = "four slices of a plain frame",
       .units = {{NAL_SLICE, {0x41, 1}},
                 {NAL_SLICE, {0x41, 2}},
                 {NAL_SLICE, {0x41, 3}},
                 {NAL_SLICE, {0x41, 4, 0}}},
       .wire = {0, 0, 0, 1,    0x41, 1, 0, 0, 0, 1,    0x41, 2, 0,
                0, 0, 1, 0x41, 3,    0, 0, 0, 1, 0x41, 4,    0}},
      {.name = "a leading unit that goes",
       .units = {{NAL_SEI, {0x06, 0x05}}, {NAL_SLICE, {0x41}}},
       .wire = {0, 0, 0, 1, 0x41}},
      {.name = "nothing", .units = {}, .wire = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written written(c.units);
    const auto wire = wireAccessUnit(written.nals);
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), c.wire);
    if (!wire.empty()) {
      // Holds even when the leading unit is dropped: the slice behind it has to move to the front
      // of the run.
      EXPECT_EQ(wire.data(), written.run.data()) << "made in x264's own buffer";
    }
  }
}

}  // namespace
}  // namespace sky
