/*
 * Decides from plain numbers whether a video buffer can be read and where its rows lie. An empty
 * plan, with `convert` false, is the answer to everything that cannot be read.
 */
#include "platform/pipewire/pipewire_buffer_rules.h"

#include <spa/param/video/raw.h>

namespace sky {
std::optional<PixelOrder> pixelOrderOfSpaFormat(uint32_t spaVideoFormat) {
  switch (spaVideoFormat) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelOrder::kBgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelOrder::kRgbx;
    default:
      return std::nullopt;
  }
}

BufferPlan planBuffer(const BufferFacts& facts, Size picture) {
  if (!facts.mapped || facts.corrupted || facts.chunkSize == 0) return {};
  if (picture.width <= 0 || picture.height <= 0) return {};
  const uint64_t rowBytes = uint64_t{4} * static_cast<uint64_t>(picture.width);
  if (facts.chunkStride < 0) return {};  // bottom-up pictures are not offered by anyone we read
  // A stride of 0 means packed rows: 1280 pixels give 5120 bytes.
  const uint64_t stride = facts.chunkStride == 0 ? rowBytes : uint64_t(facts.chunkStride);
  if (stride < rowBytes) return {};
  // The last row counts only its pixels, as its padding may be absent. For 1280x720 with stride
  // 5376 and offset 0 the end is 5376 * 719 + 5120 = 3870464. The 64-bit sums cannot overflow with
  // these 32-bit inputs.
  const uint64_t end =
      uint64_t{facts.chunkOffset} + stride * static_cast<uint64_t>(picture.height - 1) + rowBytes;
  if (end > facts.maxSize) return {};
  return BufferPlan{
      .convert = true, .offset = facts.chunkOffset, .stride = static_cast<size_t>(stride)};
}

}  // namespace sky
