#include "platform/pipewire/pipewire_buffer_rules.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include <vector>

namespace sky {
namespace {

constexpr Size k4x2{4, 2};  // 16-byte rows, 32 bytes in all

BufferFacts picture(uint64_t maxSize = 32, int32_t stride = 16) {
  return BufferFacts{.mapped = true, .maxSize = maxSize, .chunkSize = 32, .chunkStride = stride};
}

TEST(PipeWireBufferRules, WhichBuffersBecomeFrames) {
  struct Case {
    const char* name;
    BufferFacts facts;
    bool haveLast;
    BufferPlan expected;
  };
  auto with = [](BufferFacts f, auto change) {
    change(f);
    return f;
  };
  const Case cases[] = {
      {"a packed picture", picture(), false, {.convert = true, .offset = 0, .stride = 16}},
      {"stride 0 means packed", picture(32, 0), false, {.convert = true, .stride = 16}},
      {"padded rows, the last row needs only its pixels",
       picture(80, 64),
       false,
       {.convert = true, .stride = 64}},
      {"an offset picture",
       with(picture(40), [](BufferFacts& f) { f.chunkOffset = 8; }),
       false,
       {.convert = true, .offset = 8, .stride = 16}},
      {"cursor-only update: no bytes",
       with(picture(), [](BufferFacts& f) { f.chunkSize = 0; }),
       false,
       {}},
      {"not mapped", with(picture(), [](BufferFacts& f) { f.mapped = false; }), false, {}},
      {"corrupted", with(picture(), [](BufferFacts& f) { f.corrupted = true; }), false, {}},
      {"rows past the mapping", picture(31), false, {}},
      {"offset pushes rows past the mapping",
       with(picture(39), [](BufferFacts& f) { f.chunkOffset = 8; }),
       false,
       {}},
      {"stride shorter than a row", picture(64, 12), false, {}},
      {"bottom-up rows", picture(64, -16), false, {}},
      {"no damage meta: compared with the last",
       picture(),
       true,
       {.convert = true, .stride = 16, .compareWithLast = true}},
      {"damage meta with rectangles: not compared",
       with(picture(), [](BufferFacts& f) { f.damagedRegions = 2; }),
       true,
       {.convert = true, .stride = 16}},
      {"damage meta with none: nothing changed",
       with(picture(), [](BufferFacts& f) { f.damagedRegions = 0; }),
       true,
       {}},
      {"the first picture is delivered even without damage",
       with(picture(), [](BufferFacts& f) { f.damagedRegions = 0; }),
       false,
       {.convert = true, .stride = 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BufferPlan plan = planBuffer(c.facts, k4x2, c.haveLast);
    EXPECT_EQ(plan.convert, c.expected.convert);
    if (!c.expected.convert) continue;
    EXPECT_EQ(plan.offset, c.expected.offset);
    EXPECT_EQ(plan.stride, c.expected.stride);
    EXPECT_EQ(plan.compareWithLast, c.expected.compareWithLast);
  }
}

TEST(PipeWireBufferRules, NoPictureBeforeTheFormatIsKnown) {
  EXPECT_FALSE(planBuffer(picture(), Size{0, 0}, false).convert);
}

TEST(PipeWireBufferRules, OnlyThe32BitRgbOrdersAreAccepted) {
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_BGRx), PixelOrder::kBgrx);
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_BGRA), PixelOrder::kBgrx);
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_RGBx), PixelOrder::kRgbx);
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_RGBA), PixelOrder::kRgbx);
  for (uint32_t other : {SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_NV12,
                         SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_UNKNOWN}) {
    EXPECT_FALSE(pixelOrderOfSpaFormat(other).has_value()) << other;
  }
}

TEST(PipeWireBufferRules, DamageLandsInTheFrameWhereTheConversionPutsIt) {
  struct Case {
    const char* name;
    Size picture;
    Rect inner;  // where the picture lands in the frame
    std::vector<Rect> damage;
    std::vector<Rect> expected;
  };
  const Case cases[] = {
      {.name = "same size: outward to even bounds",
       .picture = {1280, 720},
       .inner = {0, 0, 1280, 720},
       .damage = {{10, 11, 5, 5}},
       .expected = {{10, 10, 6, 6}}},
      {.name = "below a bar, unscaled",
       .picture = {1280, 720},
       .inner = {0, 40, 1280, 720},
       .damage = {{0, 0, 2, 2}},
       .expected = {{0, 40, 2, 2}}},
      {.name = "halved: the scaler's reach around it",
       .picture = {2560, 1440},
       .inner = {0, 0, 1280, 720},
       .damage = {{100, 100, 10, 10}},
       .expected = {{48, 48, 10, 10}}},
      {.name = "doubled: one picture pixel is two frame pixels each way",
       .picture = {640, 360},
       .inner = {0, 0, 1280, 720},
       .damage = {{1, 1, 1, 1}},
       .expected = {{0, 0, 8, 8}}},
      {.name = "scaled at the far corner: clipped to the picture's part",
       .picture = {2560, 1440},
       .inner = {0, 0, 1280, 720},
       .damage = {{2550, 1430, 10, 10}},
       .expected = {{1272, 712, 8, 8}}},
      {.name = "two thirds, with bars: never into a bar",
       .picture = {1920, 1080},
       .inner = {0, 40, 1280, 720},
       .damage = {{3, 3, 1, 1}},
       .expected = {{0, 40, 6, 6}}},
      {.name = "several rectangles stay apart",
       .picture = {1280, 720},
       .inner = {0, 0, 1280, 720},
       .damage = {{0, 0, 4, 4}, {600, 300, 20, 20}},
       .expected = {{0, 0, 4, 4}, {600, 300, 20, 20}}},
      {.name = "outside the picture, or empty: nothing",
       .picture = {1280, 720},
       .inner = {0, 0, 1280, 720},
       .damage = {{1280, 0, 10, 10}, {5, 5, 0, 3}},
       .expected = {}},
      {.name = "no rectangles: nothing changed",
       .picture = {1280, 720},
       .inner = {0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangedArea expected;
    for (const Rect& r : c.expected) expected.add(r);
    EXPECT_EQ(frameAreaOfDamage(c.damage, c.picture, c.inner), expected);
  }
  EXPECT_TRUE(frameAreaOfDamage({}, {0, 0}, {0, 0, 1280, 720}).isWhole()) << "no picture size yet";
}

}  // namespace
}  // namespace sky
