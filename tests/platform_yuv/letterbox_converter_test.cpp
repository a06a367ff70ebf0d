#include "platform/yuv/letterbox_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "encode/pixel_buffer_pool.h"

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

}  // namespace
}  // namespace sky
