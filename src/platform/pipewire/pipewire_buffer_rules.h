#pragma once
// What to do with one buffer of a PipeWire video stream, decided from plain
// values so that the rules are tested without PipeWire.
//
//   BufferPlan plan = planBuffer(factsOf(spaBuffer), {1280, 720}, lastDelivered != nullptr);
//   if (plan.convert) convert(data + plan.offset, plan.stride, ...);
//
// A compositor sends buffers that hold no picture (cursor-only updates have a
// chunk of size 0), buffers flagged corrupted, and, with damage metadata,
// buffers that say nothing changed. None of those becomes a frame. Without
// damage metadata (mutter 43 sends none) the converted picture is compared
// with the last one delivered, and an equal one is not delivered.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/changed_area.h"
#include "base/geometry.h"

namespace sky {

// The memory order of a 32-bit pixel; the fourth byte (X or A) is ignored.
enum class PixelOrder : uint8_t { kBgrx, kRgbx };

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
  // Valid rectangles of the damage metadata; no value when the buffer has none.
  std::optional<uint32_t> damagedRegions;
};

struct BufferPlan {
  bool convert = false;          // the buffer holds a picture to convert
  size_t offset = 0;             // of its first row in the mapped memory
  size_t stride = 0;             // bytes from one row to the next
  bool compareWithLast = false;  // drop it when equal to the last frame delivered
};

// `picture` is the negotiated size; `haveLast` whether a frame was delivered
// already (the first picture is always delivered). A picture whose rows would
// reach past the mapped memory is not converted.
BufferPlan planBuffer(const BufferFacts& facts, Size picture, bool haveLast);

// Where a buffer's damage rectangles (in the pixels of a `picture`) land in
// the frame, whose part `inner` the picture is scaled into (letterboxRect):
// rounded outward; when scaled, widened by what the bilinear scaler reads
// around a pixel; clipped to `inner`; on even bounds, as 4:2:0 chroma covers
// 2x2 pixels. Whole when the picture is empty.
ChangedArea frameAreaOfDamage(std::span<const Rect> damage, Size picture, const Rect& inner);

}  // namespace sky
