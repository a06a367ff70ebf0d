#pragma once
// Pictures and frame comparisons for the conversion and assembly tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "base/pixel_buffer.h"

namespace sky {

inline uint8_t lumaAt(const PixelBuffer& f, int x, int y) { return f.planeY[y * f.strideY + x]; }
inline uint8_t cbAt(const PixelBuffer& f, int x, int y) {
  return f.planeUV[(y / 2) * f.strideUV + (x / 2) * 2];
}
inline uint8_t crAt(const PixelBuffer& f, int x, int y) {
  return f.planeUV[(y / 2) * f.strideUV + (x / 2) * 2 + 1];
}

// Pictures with noise, so that every pixel's conversion shows.
inline std::vector<uint8_t> noise(std::mt19937& random, int w, int h) {
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(random());
  return pixels;
}

inline void repaint(std::mt19937& random, std::vector<uint8_t>& pixels, int w, const Rect& r) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      for (int i = 0; i < 4; ++i)
        pixels[(static_cast<size_t>(y) * w + x) * 4 + i] = uint8_t(random());
    }
  }
}

inline Rect randomRect(std::mt19937& random, int w, int h) {
  const int x = static_cast<int>(random() % w), y = static_cast<int>(random() % h);
  return {x, y, 1 + static_cast<int>(random() % (w - x)), 1 + static_cast<int>(random() % (h - y))};
}

// Pixels of the two frames that differ, by plane: Y at (x, y), chroma at its
// 2x2 block's top-left pixel.
inline std::vector<std::pair<int, int>> differences(const PixelBuffer& a, const PixelBuffer& b) {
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

// Fails on the first row of either plane that differs.
inline void expectSamePlanes(const PixelBuffer& a, const PixelBuffer& b) {
  for (int y = 0; y < a.height; ++y) {
    ASSERT_EQ(std::memcmp(a.planeY + y * a.strideY, b.planeY + y * b.strideY, size_t(a.width)), 0)
        << "luma row " << y;
  }
  for (int y = 0; y < a.height / 2; ++y) {
    ASSERT_EQ(std::memcmp(a.planeUV + y * a.strideUV, b.planeUV + y * b.strideUV, size_t(a.width)),
              0)
        << "chroma row " << y;
  }
}

}  // namespace sky
