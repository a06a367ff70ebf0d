/*
 * Checks how a 32-bit source picture is placed, scaled and converted into a frame with a luma
 * plane and an interleaved half-size chroma plane. Table tests pin the placement arithmetic first:
 * where the picture sits between its bars, and which frame pixels a source change can reach. The
 * later tests convert real pixels and read the planes back, against colour formulas, against a
 * second conversion of a repainted picture, or against the same picture in another byte order. The
 * mapped change and the conversion must agree, since a caller that trusts too small a rectangle
 * would miss changed pixels.
 */
#include "platform/yuv/letterbox_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "encode/pixel_buffer_pool.h"
#include "platform_yuv/test_pictures.h"

namespace sky {
namespace {

// Even positions and sizes matter because one chroma sample covers a 2x2 block of luma, so a bar
// that began on an odd pixel would share a sample with the picture.
TEST(LetterboxRectTest, KeepsTheAspectRatioCentredOnEvenPixels) {
  struct Case {
    const char* name;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
    Rect expected;
  };
  // The tall case worked through: 1080 * 720 / 1920 is 405, rounded to 406; the offset (1280 -
  // 406) / 2 is 437, floored to 436. The sliver's width would come to 0.002 pixels, so the minimum
  // of 2 applies.
  const Case cases[] = {
      {.name = "same aspect",
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1280,
       .frameHeight = 720,
       .expected = {0, 0, 1280, 720}},
      {.name = "wider source: bars above and below",
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1280,
       .frameHeight = 1024,
       .expected = {0, 152, 1280, 720}},
      {.name = "half-width monitor: bars left and right",
       .sourceWidth = 960,
       .sourceHeight = 1080,
       .frameWidth = 1280,
       .frameHeight = 720,
       .expected = {320, 0, 640, 720}},
      {.name = "odd result rounds to even, offset floored to even",
       .sourceWidth = 1080,
       .sourceHeight = 1920,
       .frameWidth = 1280,
       .frameHeight = 720,
       .expected = {436, 0, 406, 720}},
      {.name = "sliver of a source keeps two pixels",
       .sourceWidth = 1,
       .sourceHeight = 1000,
       .frameWidth = 2,
       .frameHeight = 2,
       .expected = {0, 0, 2, 2}},
      {.name = "upscale",
       .sourceWidth = 640,
       .sourceHeight = 480,
       .frameWidth = 1920,
       .frameHeight = 1080,
       .expected = {240, 0, 1440, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(letterboxRect(c.sourceWidth, c.sourceHeight, c.frameWidth, c.frameHeight),
              c.expected);
  }
}

// Edges may only move outward, the left and top down to even and the right and bottom up, as a
// change to one pixel alters the chroma of its whole 2x2 block.
TEST(LetterboxChangedRectTest, MapsAChangeIntoTheFrameOnEvenEdges) {
  struct Case {
    const char* name;
    Rect change;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
    Rect expected;
  };
  // Unscaled, a change from 11 to 16 widens to 10 to 16, and one from -5 to 5 is clipped to 0 to 5
  // and then widened to 6. Scaled by two thirds, 300 to 360 maps to 200 to 240, but the result
  // spans 196 to 244 because the filter also reads neighbouring source pixels. Scaled up by 2.25
  // beside a bar of 240, the left edge 10 lands on 262.5 and is widened to 256.
  const Case cases[] = {
      {.name = "same size: as is",
       .change = {10, 10, 64, 64},
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1920,
       .frameHeight = 1080,
       .expected = {10, 10, 64, 64}},
      {.name = "odd edges widen to even",
       .change = {11, 13, 5, 5},
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1920,
       .frameHeight = 1080,
       .expected = {10, 12, 6, 6}},
      {.name = "unscaled between bars: moved by the bar",
       .change = {0, 0, 10, 10},
       .sourceWidth = 1280,
       .sourceHeight = 700,
       .frameWidth = 1280,
       .frameHeight = 720,
       .expected = {0, 10, 10, 10}},
      {.name = "partly outside the source: clipped, then even",
       .change = {-5, -5, 10, 10},
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1920,
       .frameHeight = 1080,
       .expected = {0, 0, 6, 6}},
      {.name = "outside the source: nothing",
       .change = {1920, 0, 10, 10},
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1920,
       .frameHeight = 1080,
       .expected = {}},
      {.name = "scaled down: outward, with the filter's margin",
       .change = {300, 300, 60, 60},
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1280,
       .frameHeight = 720,
       .expected = {196, 196, 48, 48}},
      {.name = "scaled at the corner: kept inside the picture",
       .change = {1910, 1070, 10, 10},
       .sourceWidth = 1920,
       .sourceHeight = 1080,
       .frameWidth = 1280,
       .frameHeight = 720,
       .expected = {1270, 710, 10, 10}},
      {.name = "scaled between bars: all of the source is the picture, not the bars",
       .change = {0, 0, 960, 1080},
       .sourceWidth = 960,
       .sourceHeight = 1080,
       .frameWidth = 640,
       .frameHeight = 360,
       .expected = {160, 0, 320, 360}},
      {.name = "scaled up",
       .change = {10, 10, 2, 2},
       .sourceWidth = 640,
       .sourceHeight = 480,
       .frameWidth = 1920,
       .frameHeight = 1080,
       .expected = {256, 16, 18, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        letterboxChangedRect(c.change, c.sourceWidth, c.sourceHeight, c.frameWidth, c.frameHeight),
        c.expected);
  }
  // The two special areas keep their meaning through scaling: whole stays whole, bars included,
  // and an empty change gains no margin that would make it look like one.
  EXPECT_TRUE(letterboxChangedArea(ChangedArea::whole(), 1920, 1080, 1280, 720).isWhole());
  EXPECT_TRUE(letterboxChangedArea(ChangedArea(), 1920, 1080, 1280, 720).empty());
}

// Members are in red, green, blue order for the initialisers below; the byte order in memory is
// set by solid().
struct Bgrx {
  uint8_t r, g, b;
};

// Rows are packed without padding, so callers pass a stride of four times the width.
std::vector<uint8_t> solid(Bgrx c, int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = c.b;
    pixels[i + 1] = c.g;
    pixels[i + 2] = c.r;
    pixels[i + 3] = 0;  // the X byte of a depth-24 server
  }
  return pixels;
}

// Full-range BT.601 (JFIF) values.
struct Ycc {
  double y, cb, cr;
};
// The clamps matter for saturated colours: pure blue gives Cb 128 + 127.5 = 255.5, and pure red
// the same for Cr, just past what a byte holds. Luma needs none, as its weights add up to 1.
Ycc fullRange601(Bgrx c) {
  const double r = c.r, g = c.g, b = c.b;
  return {0.299 * r + 0.587 * g + 0.114 * b,
          std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 0.0, 255.0),
          std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b, 0.0, 255.0)};
}

TEST(LetterboxConverterTest, KnownColoursBecomeFullRangeBt601) {
  struct Case {
    const char* name;
    Bgrx colour;
  };
  const Case cases[] = {
      {"black", {0, 0, 0}},      {"white", {255, 255, 255}}, {"red", {255, 0, 0}},
      {"green", {0, 255, 0}},    {"blue", {0, 0, 255}},      {"grey", {128, 128, 128}},
      {"orange", {255, 128, 0}},
  };
  // One converter serves every colour and both widths, so it switches between the unscaled and the
  // scaled path and must carry nothing over from the call before.
  LetterboxConverter converter;
  for (const Case& c : cases) {
    for (int sourceWidth : {16, 32}) {  // as is, and through the scaler
      SCOPED_TRACE(testing::Message() << c.name << ", source width " << sourceWidth);
      // Half the width as height keeps the frame's 2:1 shape, so there are no bars and every frame
      // pixel must show the colour.
      const auto pixels = solid(c.colour, sourceWidth, sourceWidth / 2);
      PixelBufferPool pool(16, 8, 1);
      PixelBufferRef frame = pool.acquire();
      converter.convert({pixels.data(), sourceWidth, sourceWidth / 2, size_t(sourceWidth) * 4},
                        *frame);
      const Ycc want = fullRange601(c.colour);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
          // In a solid picture neither scaling nor chroma averaging changes the value, so the
          // tolerances only have to absorb rounding.
          ASSERT_NEAR(lumaAt(*frame, x, y), want.y, 1.5) << x << "," << y;
          ASSERT_NEAR(cbAt(*frame, x, y), want.cb, 2.0) << x << "," << y;
          ASSERT_NEAR(crAt(*frame, x, y), want.cr, 2.0) << x << "," << y;
        }
      }
    }
  }
}

TEST(LetterboxConverterTest, PaintsBlackBarsEvenOverAReusedBuffer) {
  PixelBufferPool pool(16, 8, 1);
  PixelBufferRef frame = pool.acquire();
  // Left-overs of an earlier frame of another size.
  std::fill(frame->planeY, frame->planeY + frame->strideY * 8, 0x55);
  // Chroma has half the rows, 4 for a frame 8 high. The filler 0x55 is 85, far from both the 0 and
  // the 128 expected in the bars, so a bar left unpainted fails.
  std::fill(frame->planeUV, frame->planeUV + frame->strideUV * 4, 0x55);

  const auto red = solid({255, 0, 0}, 8, 8);  // square into 2:1: inner 8x8 at x 4
  LetterboxConverter converter;
  converter.convert({red.data(), 8, 8, 32}, *frame);
  const Ycc want = fullRange601({255, 0, 0});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const bool inside = x >= 4 && x < 12;
      // Black in full range is luma 0 with both chroma values at the neutral 128; zeroed chroma
      // would show as green.
      EXPECT_NEAR(lumaAt(*frame, x, y), inside ? want.y : 0, 1.5);
      EXPECT_NEAR(cbAt(*frame, x, y), inside ? want.cb : 128, 2.0);
      EXPECT_NEAR(crAt(*frame, x, y), inside ? want.cr : 128, 2.0);
    }
  }
}

// Compares the mapped rectangle with what the scaler really does: the same picture is converted
// before and after a random repaint, and each differing pixel must lie inside the mapping.
TEST(LetterboxChangedRectTest, ScaledFramesDifferOnlyInsideTheMappedChange) {
  struct Case {
    const char* name;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
  };
  const Case cases[] = {
      {"down by two thirds", 240, 135, 160, 90},
      {"down to a third, between bars", 240, 270, 160, 90},
      {"down by half", 200, 100, 100, 50},
      {"up", 64, 48, 200, 112},
  };
  std::mt19937 random(7);
  LetterboxConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PixelBufferPool pool(c.frameWidth, c.frameHeight, 2);
    // Both frames are held at once, so the pool needs two buffers.
    PixelBufferRef before = pool.acquire(), after = pool.acquire();
    size_t changedPixels = 0;  // a pixel's change may fall between the scaler's samples
    for (int round = 0; round < 20; ++round) {
      auto pixels = noise(random, c.sourceWidth, c.sourceHeight);
      // The image only points at the pixels, so the repaint below shows through it in the second
      // conversion.
      const SourceImage image{pixels.data(), c.sourceWidth, c.sourceHeight,
                              size_t(c.sourceWidth) * 4};
      converter.convert(image, *before);
      const Rect change = randomRect(random, c.sourceWidth / 4, c.sourceHeight / 4);
      // Tripling the position spreads the changes over the picture while keeping them inside it:
      // with a width of 240 the rectangle is drawn within 60, so x is at most 59, placed at 177,
      // where the width can only be 1.
      const Rect placed{change.x * 3, change.y * 3, change.width, change.height};
      repaint(random, pixels, c.sourceWidth, placed);
      converter.convert(image, *after);
      const Rect mapped =
          letterboxChangedRect(placed, c.sourceWidth, c.sourceHeight, c.frameWidth, c.frameHeight);
      const auto found = differences(*before, *after);
      changedPixels += found.size();
      for (const auto& [x, y] : found) {
        // Chroma differences are reported at the top-left pixel of their 2x2 block, so this also
        // fails if the mapping's left or top edge cuts through a block.
        ASSERT_TRUE(mapped.intersects({x, y, 1, 1}))
            << x << "," << y << " changed outside " << mapped.x << "," << mapped.y << " "
            << mapped.width << "x" << mapped.height;
      }
    }
    // Without this the test would pass on frames that show no difference at all, as the loop above
    // would have nothing to check.
    EXPECT_GT(changedPixels, 100u) << "the changes show";
  }
}

// RGBx pictures go into libyuv as they are: the frame equals the one made of
// the same picture in BGRx order (what a copy swizzled to BGRx gave), byte
// for byte, as is, scaled either way and between bars.
TEST(LetterboxConverterTest, RgbxConvertsAsItsBgrxCopyDoes) {
  struct Case {
    const char* name;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
  };
  const Case cases[] = {
      {"same size", 64, 48, 64, 48},
      {"between bars", 50, 48, 64, 48},
      {"scaled down", 96, 72, 64, 48},
      {"scaled up", 40, 30, 64, 48},
  };
  std::mt19937 random(5);
  LetterboxConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bgrx = noise(random, c.sourceWidth, c.sourceHeight);
    auto rgbx = bgrx;
    // Swapping the first and third byte of each pixel turns BGRx into RGBx; green and the X byte
    // stay where they are.
    for (size_t i = 0; i < rgbx.size(); i += 4) std::swap(rgbx[i], rgbx[i + 2]);
    const size_t stride = size_t(c.sourceWidth) * 4;
    PixelBufferPool pool(c.frameWidth, c.frameHeight, 2);
    PixelBufferRef fromBgrx = pool.acquire(), fromRgbx = pool.acquire();
    // No pixel order is given here, so this conversion uses the default, BGRx, and serves as the
    // reference.
    converter.convert({bgrx.data(), c.sourceWidth, c.sourceHeight, stride}, *fromBgrx);
    converter.convert({rgbx.data(), c.sourceWidth, c.sourceHeight, stride, PixelOrder::kRgbx},
                      *fromRgbx);
    expectSamePlanes(*fromBgrx, *fromRgbx);
    // Part of an unscaled picture, too.
    if (c.sourceWidth == c.frameWidth && c.sourceHeight == c.frameHeight) {
      // Wipes luma rows 0 to 3 so that the partial conversion has something to restore; the rows
      // below must still hold the full conversion's result, as the whole planes are compared
      // again.
      std::fill(fromRgbx->planeY, fromRgbx->planeY + fromRgbx->strideY * 4, 0);
      converter.convert({rgbx.data(), c.sourceWidth, c.sourceHeight, stride, PixelOrder::kRgbx},
                        *fromRgbx, ChangedArea::of({0, 0, c.frameWidth, 4}));
      expectSamePlanes(*fromBgrx, *fromRgbx);
    }
  }
}

}  // namespace
}  // namespace sky
