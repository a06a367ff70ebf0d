/*
 * Checks on plain values, with no PipeWire running, how planBuffer decides whether a buffer holds
 * a picture to convert, and from which offset and stride. The cases start from the facts of a
 * sound 4x2 picture and change what they are about. A last test covers the mapping from SPA
 * formats to pixel orders.
 */
#include "platform/pipewire/pipewire_buffer_rules.h"

#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

namespace sky {
namespace {

constexpr Size k4x2{4, 2};  // 16-byte rows, 32 bytes in all

// The defaults describe a packed picture that just fits: two rows of 16 bytes in a mapping of 32.
BufferFacts picture(uint64_t maxSize = 32, int32_t stride = 16) {
  return BufferFacts{.mapped = true, .maxSize = maxSize, .chunkSize = 32, .chunkStride = stride};
}

TEST(PipeWireBufferRules, WhichBuffersBecomeFrames) {
  struct Case {
    const char* name;
    BufferFacts facts;
    BufferPlan expected;
  };
  // Takes the facts by value, so a change stays within its own case.
  auto with = [](BufferFacts f, auto change) {
    change(f);
    return f;
  };
  // The limits are tested from both sides. With a stride of 64, 64 + 16 = 80 bytes suffice; with
  // an offset of 8, 8 + 32 = 40 fit and 39 do not.
  const Case cases[] = {
      {"a packed picture", picture(), {.convert = true, .offset = 0, .stride = 16}},
      {"stride 0 means packed", picture(32, 0), {.convert = true, .stride = 16}},
      {"padded rows, the last row needs only its pixels",
       picture(80, 64),
       {.convert = true, .stride = 64}},
      {"an offset picture",
       with(picture(40), [](BufferFacts& f) { f.chunkOffset = 8; }),
       {.convert = true, .offset = 8, .stride = 16}},
      {"cursor-only update: no bytes",
       with(picture(), [](BufferFacts& f) { f.chunkSize = 0; }),
       {}},
      {"not mapped", with(picture(), [](BufferFacts& f) { f.mapped = false; }), {}},
      {"corrupted", with(picture(), [](BufferFacts& f) { f.corrupted = true; }), {}},
      {"rows past the mapping", picture(31), {}},
      {"offset pushes rows past the mapping",
       with(picture(39), [](BufferFacts& f) { f.chunkOffset = 8; }),
       {}},
      {"stride shorter than a row", picture(64, 12), {}},
      {"bottom-up rows", picture(64, -16), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BufferPlan plan = planBuffer(c.facts, k4x2);
    EXPECT_EQ(plan.convert, c.expected.convert);
    // Without a conversion the offset and stride mean nothing, so they are not compared.
    if (!c.expected.convert) continue;
    EXPECT_EQ(plan.offset, c.expected.offset);
    EXPECT_EQ(plan.stride, c.expected.stride);
  }
}

TEST(PipeWireBufferRules, NoPictureBeforeTheFormatIsKnown) {
  EXPECT_FALSE(planBuffer(picture(), Size{0, 0}).convert);
}

TEST(PipeWireBufferRules, OnlyThe32BitRgbOrdersAreAccepted) {
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_BGRx), PixelOrder::kBgrx);
  // The fourth byte makes no difference: a format with alpha gives the same order as the one with
  // padding.
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_BGRA), PixelOrder::kBgrx);
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_RGBx), PixelOrder::kRgbx);
  EXPECT_EQ(pixelOrderOfSpaFormat(SPA_VIDEO_FORMAT_RGBA), PixelOrder::kRgbx);
  for (uint32_t other : {SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_NV12,
                         SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_UNKNOWN}) {
    EXPECT_FALSE(pixelOrderOfSpaFormat(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace sky
