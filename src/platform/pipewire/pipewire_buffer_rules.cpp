#include "platform/pipewire/pipewire_buffer_rules.h"

#include <spa/param/video/raw.h>

#include <algorithm>

namespace sky {
namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }
int64_t evenFloor(int64_t v) { return v - (v & 1); }
int64_t evenCeil(int64_t v) { return v + (v & 1); }

// [begin, end) of picture pixels to frame pixels of one axis: `from` picture
// pixels are scaled to `to` frame pixels starting at `origin`.
struct Span {
  int64_t begin;
  int64_t end;
};
Span mapAxis(int64_t begin, int64_t end, int64_t from, int64_t to, int64_t origin) {
  Span s{origin + floorDiv(begin * to, from), origin + ceilDiv(end * to, from)};
  if (from != to) {
    // Bilinear: a frame pixel mixes the two picture pixels around its centre,
    // so a changed picture pixel reaches one picture pixel (in frame pixels,
    // rounded up) and one frame pixel further each way.
    const int64_t margin = 1 + ceilDiv(to, from);
    s.begin -= margin;
    s.end += margin;
  }
  s.begin = evenFloor(std::max(s.begin, origin));
  s.end = evenCeil(std::min(s.end, origin + to));
  return s;
}

}  // namespace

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

BufferPlan planBuffer(const BufferFacts& facts, Size picture, bool haveLast) {
  if (!facts.mapped || facts.corrupted || facts.chunkSize == 0) return {};
  if (picture.width <= 0 || picture.height <= 0) return {};
  if (haveLast && facts.damagedRegions == 0u) return {};  // metadata says: nothing changed
  const uint64_t rowBytes = uint64_t{4} * static_cast<uint64_t>(picture.width);
  if (facts.chunkStride < 0) return {};  // bottom-up pictures are not offered by anyone we read
  const uint64_t stride = facts.chunkStride == 0 ? rowBytes : uint64_t(facts.chunkStride);
  if (stride < rowBytes) return {};
  const uint64_t end =
      uint64_t{facts.chunkOffset} + stride * static_cast<uint64_t>(picture.height - 1) + rowBytes;
  if (end > facts.maxSize) return {};
  return BufferPlan{.convert = true,
                    .offset = facts.chunkOffset,
                    .stride = static_cast<size_t>(stride),
                    .compareWithLast = haveLast && !facts.damagedRegions.has_value()};
}

ChangedArea frameAreaOfDamage(std::span<const Rect> damage, Size picture, const Rect& inner) {
  if (picture.width <= 0 || picture.height <= 0 || inner.empty()) return ChangedArea::whole();
  ChangedArea area;
  for (const Rect& r : damage) {
    if (r.empty()) continue;
    const Span x = mapAxis(r.x, int64_t{r.x} + r.width, picture.width, inner.width, inner.x);
    const Span y = mapAxis(r.y, int64_t{r.y} + r.height, picture.height, inner.height, inner.y);
    if (x.begin >= x.end || y.begin >= y.end) continue;
    area.add(Rect{int32_t(x.begin), int32_t(y.begin), int32_t(x.end - x.begin),
                  int32_t(y.end - y.begin)});
  }
  return area;
}

}  // namespace sky
