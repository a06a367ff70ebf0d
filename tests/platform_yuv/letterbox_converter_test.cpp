#include "platform/yuv/letterbox_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "encode/pixel_buffer_pool.h"
#include "platform/yuv/pool_slot_changes.h"

namespace sky {
namespace {

TEST(LetterboxRectTest, KeepsTheAspectRatioCentredOnEvenPixels) {
  struct Case {
    const char* name;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
    Rect expected;
  };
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

TEST(LetterboxChangedRectTest, MapsAChangeIntoTheFrameOnEvenEdges) {
  struct Case {
    const char* name;
    Rect change;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
    Rect expected;
  };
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
  EXPECT_TRUE(letterboxChangedArea(ChangedArea::whole(), 1920, 1080, 1280, 720).isWhole());
  EXPECT_TRUE(letterboxChangedArea(ChangedArea(), 1920, 1080, 1280, 720).empty());
}

struct Bgrx {
  uint8_t r, g, b;
};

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
Ycc fullRange601(Bgrx c) {
  const double r = c.r, g = c.g, b = c.b;
  return {0.299 * r + 0.587 * g + 0.114 * b,
          std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 0.0, 255.0),
          std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b, 0.0, 255.0)};
}

uint8_t lumaAt(const PixelBuffer& f, int x, int y) { return f.planeY[y * f.strideY + x]; }
uint8_t cbAt(const PixelBuffer& f, int x, int y) {
  return f.planeUV[(y / 2) * f.strideUV + (x / 2) * 2];
}
uint8_t crAt(const PixelBuffer& f, int x, int y) {
  return f.planeUV[(y / 2) * f.strideUV + (x / 2) * 2 + 1];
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
  LetterboxConverter converter;
  for (const Case& c : cases) {
    for (int sourceWidth : {16, 32}) {  // as is, and through the scaler
      SCOPED_TRACE(testing::Message() << c.name << ", source width " << sourceWidth);
      const auto pixels = solid(c.colour, sourceWidth, sourceWidth / 2);
      PixelBufferPool pool(16, 8, 1);
      PixelBufferRef frame = pool.acquire();
      converter.convert({pixels.data(), sourceWidth, sourceWidth / 2, size_t(sourceWidth) * 4},
                        *frame);
      const Ycc want = fullRange601(c.colour);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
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
  std::fill(frame->planeUV, frame->planeUV + frame->strideUV * 4, 0x55);

  const auto red = solid({255, 0, 0}, 8, 8);  // square into 2:1: inner 8x8 at x 4
  LetterboxConverter converter;
  converter.convert({red.data(), 8, 8, 32}, *frame);
  const Ycc want = fullRange601({255, 0, 0});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const bool inside = x >= 4 && x < 12;
      EXPECT_NEAR(lumaAt(*frame, x, y), inside ? want.y : 0, 1.5);
      EXPECT_NEAR(cbAt(*frame, x, y), inside ? want.cb : 128, 2.0);
      EXPECT_NEAR(crAt(*frame, x, y), inside ? want.cr : 128, 2.0);
    }
  }
}

// Pictures with noise, so that every pixel's conversion shows.
std::vector<uint8_t> noise(std::mt19937& random, int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
  return pixels;
}

void repaint(std::mt19937& random, std::vector<uint8_t>& pixels, int w, const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      for (int i = 0; i < 4; ++i)
        pixels[(static_cast<size_t>(y) * w + x) * 4 + i] = uint8_t(random());
    }
  }
}

Rect randomRect(std::mt19937& random, int w, int h) {
  const int x = static_cast<int>(random() % w), y = static_cast<int>(random() % h);
  return {x, y, 1 + static_cast<int>(random() % (w - x)), 1 + static_cast<int>(random() % (h - y))};
}

// Pixels of the two frames that differ, by plane: Y at (x, y), chroma at its
// 2x2 block's top-left pixel.
std::vector<std::pair<int, int>> differences(const PixelBuffer& a, const PixelBuffer& b) {
  std::vector<std::pair<int, int>> found;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const bool luma = lumaAt(a, x, y) != lumaAt(b, x, y);
      const bool chroma = y % 2 == 0 && x % 2 == 0 &&
                          (cbAt(a, x, y) != cbAt(b, x, y) || crAt(a, x, y) != crAt(b, x, y));
      if (luma || chroma) found.emplace_back(x, y);
    }
  }
  return found;
}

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
    PixelBufferRef before = pool.acquire(), after = pool.acquire();
    size_t changedPixels = 0;  // a pixel's change may fall between the scaler's samples
    for (int round = 0; round < 20; ++round) {
      auto pixels = noise(random, c.sourceWidth, c.sourceHeight);
      const BgrxImage image{pixels.data(), c.sourceWidth, c.sourceHeight,
                            size_t(c.sourceWidth) * 4};
      converter.convert(image, *before);
      const Rect change = randomRect(random, c.sourceWidth / 4, c.sourceHeight / 4);
      const Rect placed{change.x * 3, change.y * 3, change.width, change.height};
      repaint(random, pixels, c.sourceWidth, placed);
      converter.convert(image, *after);
      const Rect mapped =
          letterboxChangedRect(placed, c.sourceWidth, c.sourceHeight, c.frameWidth, c.frameHeight);
      const auto found = differences(*before, *after);
      changedPixels += found.size();
      for (const auto& [x, y] : found) {
        ASSERT_TRUE(mapped.intersects({x, y, 1, 1}))
            << x << "," << y << " changed outside " << mapped.x << "," << mapped.y << " "
            << mapped.width << "x" << mapped.height;
      }
    }
    EXPECT_GT(changedPixels, 100u) << "the changes show";
  }
}

// The pool hands buffers back in any order, some held for a while (as the
// encoder holds them): each written only where it lacks the newest picture
// must still equal the newest picture converted whole.
TEST(LetterboxConverterTest, PartlyConvertedPoolBuffersEqualAWholeConversion) {
  struct Case {
    const char* name;
    int32_t sourceWidth, sourceHeight, frameWidth, frameHeight;
  };
  const Case cases[] = {
      {"same size", 64, 48, 64, 48},
      {"odd source width between bars", 50, 48, 64, 48},
      {"between bars", 64, 40, 64, 48},
      {"scaled", 96, 72, 64, 48},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pixels = noise(random, c.sourceWidth, c.sourceHeight);
    const BgrxImage image{pixels.data(), c.sourceWidth, c.sourceHeight, size_t(c.sourceWidth) * 4};
    PixelBufferPool pool(c.frameWidth, c.frameHeight, 3);
    PixelBufferPool wholePool(c.frameWidth, c.frameHeight, 1);
    PixelBufferRef whole = wholePool.acquire();
    PoolSlotChanges owed(pool.count());
    LetterboxConverter partial, full;
    std::deque<PixelBufferRef> held;
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(step);
      ChangedArea change;
      if (step == 0 || step % 50 == 17) {
        change = ChangedArea::whole();
        repaint(random, pixels, c.sourceWidth, {0, 0, c.sourceWidth, c.sourceHeight});
      } else {
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) {
          const Rect r = randomRect(random, c.sourceWidth, c.sourceHeight);
          repaint(random, pixels, c.sourceWidth, r);
          change.add(r);
        }
      }
      const ChangedArea mapped =
          letterboxChangedArea(change, c.sourceWidth, c.sourceHeight, c.frameWidth, c.frameHeight);
      PixelBufferRef frame = pool.acquire();
      ASSERT_TRUE(frame);
      partial.convert(image, *frame, owed.write(*pool.slotOf(*frame), mapped));
      full.convert(image, *whole);
      for (int y = 0; y < c.frameHeight; ++y) {
        ASSERT_EQ(std::memcmp(frame->planeY + y * frame->strideY,
                              whole->planeY + y * whole->strideY, size_t(c.frameWidth)),
                  0)
            << "luma row " << y;
      }
      for (int y = 0; y < c.frameHeight / 2; ++y) {
        ASSERT_EQ(std::memcmp(frame->planeUV + y * frame->strideUV,
                              whole->planeUV + y * whole->strideUV, size_t(c.frameWidth)),
                  0)
            << "chroma row " << y;
      }
      // Up to two frames held, let go of oldest first or newest first.
      held.push_back(std::move(frame));
      const size_t keep = random() % 3;
      while (held.size() > keep) {
        if (random() % 2) {
          held.pop_front();
        } else {
          held.pop_back();
        }
      }
    }
  }
}

}  // namespace
}  // namespace sky
