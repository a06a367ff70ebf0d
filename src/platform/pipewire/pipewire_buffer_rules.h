#pragma once
// What to do with one buffer of a PipeWire video stream, decided from plain
// values so that the rules are tested without PipeWire.
//
//   BufferPlan plan = planBuffer(factsOf(spaBuffer), {1280, 720});
//   if (plan.convert) assembler.assemble({data + plan.offset, ..., plan.stride}, damage);
//
// A compositor sends buffers that hold no picture (cursor-only updates have a
// chunk of size 0) and buffers flagged corrupted: neither is read. Whether a
// picture changed (its damage metadata, or row hashes where it has none, as
// with mutter 43) is the frame assembler's to tell.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/geometry.h"
#include "platform/yuv/letterbox_converter.h"

namespace sky {

// BGRx and BGRA are kBgrx, RGBx and RGBA kRgbx; no value for any other SPA
// video format.
std::optional<PixelOrder> pixelOrderOfSpaFormat(uint32_t spaVideoFormat);

struct BufferFacts {
  bool mapped = false;     // the first data plane is mapped into our memory
  bool corrupted = false;  // the chunk or the header says so
  uint64_t maxSize = 0;    // bytes mapped
  uint32_t chunkOffset = 0;
  uint32_t chunkSize = 0;
  int32_t chunkStride = 0;  // 0: tightly packed
};

struct BufferPlan {
  bool convert = false;  // the buffer holds a picture to convert
  size_t offset = 0;     // of its first row in the mapped memory
  size_t stride = 0;     // bytes from one row to the next
};

// `picture` is the negotiated size. A picture whose rows would reach past the
// mapped memory is not converted.
BufferPlan planBuffer(const BufferFacts& facts, Size picture);

}  // namespace sky
