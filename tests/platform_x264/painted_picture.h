#pragma once
// A picture for the quantiser-offset rules: its luma painted by a function,
// its chroma one level.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "encode/pixel_buffer_pool.h"

namespace sky::test {

inline PixelBufferRef paintedPicture(int width, int height,
                                     const std::function<int(int, int)>& luma, int chroma = 128) {
  PixelBufferPool pool(width, height, 1);
  PixelBufferRef f = pool.acquire();  // its memory outlives the pool
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) f->planeY[size_t(y) * f->strideY + x] = uint8_t(luma(x, y));
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width; ++x) f->planeUV[size_t(y) * f->strideUV + x] = uint8_t(chroma);
  }
  return f;
}

}  // namespace sky::test
