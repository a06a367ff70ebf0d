/*
 * Keeps a picture's changes as a short list of rectangles, with a flag that overrides the list
 * when the whole picture changed. Adding skips what is already covered, drops what the newcomer
 * covers, and folds an overlong list into one box through boundingRect. Far edges are summed in 64
 * bits and only the resulting width and height are brought back to 32.
 */
#include "base/changed_area.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace sky {
namespace {

int64_t right(const Rect& r) { return int64_t{r.x} + r.width; }
int64_t bottom(const Rect& r) { return int64_t{r.y} + r.height; }

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && right(inner) <= right(outer) &&
         bottom(inner) <= bottom(outer);
}

}  // namespace

Rect boundingRect(const Rect& a, const Rect& b) {
  if (a.empty()) return b.empty() ? Rect{} : b;
  if (b.empty()) return a;
  const int32_t x = std::min(a.x, b.x);
  const int32_t y = std::min(a.y, b.y);
  // For {0, 0, 10, 10} and {20, 5, 10, 10}, right edges 10 and 30 give width 30, and bottoms 10
  // and 15 give height 15.
  return {x, y, clamp32(std::max(right(a), right(b)) - x),
          clamp32(std::max(bottom(a), bottom(b)) - y)};
}

Rect intersection(const Rect& a, const Rect& b) {
  if (!a.intersects(b)) return {};
  const int32_t x = std::max(a.x, b.x);
  const int32_t y = std::max(a.y, b.y);
  return {x, y, clamp32(std::min(right(a), right(b)) - x),
          clamp32(std::min(bottom(a), bottom(b)) - y)};
}

void ChangedArea::add(Rect r) {
  if (whole_ || r.empty()) return;
  if (std::any_of(rects_.begin(), rects_.end(), [&](const Rect& k) { return contains(k, r); })) {
    return;
  }
  std::erase_if(rects_, [&](const Rect& k) { return contains(r, k); });
  rects_.push_back(r);
  if (rects_.size() > kMaxRects) {
    Rect all;
    // Starts from an empty Rect, which boundingRect ignores, so the origin is not pulled into the
    // box.
    for (const Rect& k : rects_) all = boundingRect(all, k);
    rects_.assign(1, all);
  }
}

void ChangedArea::add(const ChangedArea& other) {
  if (whole_) return;
  if (other.whole_) {
    whole_ = true;
    // With the list emptied, two whole areas compare equal under the defaulted operator==.
    rects_.clear();
    return;
  }
  for (const Rect& r : other.rects_) add(r);
}

bool ChangedArea::intersects(const Rect& r) const {
  if (whole_) return !r.empty();
  return std::any_of(rects_.begin(), rects_.end(), [&](const Rect& k) { return k.intersects(r); });
}

Rect ChangedArea::bounds(const Rect& all) const {
  if (whole_) return all;
  Rect b;
  for (const Rect& k : rects_) b = boundingRect(b, k);
  return b;
}

}  // namespace sky
