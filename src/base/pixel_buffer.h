#pragma once
// One NV12 frame (full range, BT.601): the only picture format that crosses
// between the screen sources and the encoder.
//
//   PixelBufferRef frame = pool.acquire();     // encode/pixel_buffer_pool.h
//   std::memset(frame->planeY, 0, frame->strideY * frame->height);
//
// Reference-counted through PixelBufferRef; whoever holds a reference keeps
// the memory from being reused.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sky {

struct PixelBuffer {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* planeY = nullptr;  // height rows of strideY bytes
  size_t strideY = 0;
  uint8_t* planeUV = nullptr;  // height / 2 rows of interleaved Cb, Cr
  size_t strideUV = 0;
};
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

}  // namespace sky
