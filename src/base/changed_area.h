#pragma once
// Where a picture may differ from an earlier one: a few rectangles, or all of
// it. The screen stream says where each frame changed; the capture session
// gathers that from one encode to the next, and the encoder leaves the rest
// of the picture alone.
//
//   ChangedArea area;                       // nothing changed
//   area.add(Rect{10, 10, 64, 64});
//   area.add(ChangedArea::whole());         // unknown: treat all as changed
//   if (area.intersects(macroblock)) ...
//
// Kept small: past kMaxRects rectangles it becomes their bounding box, so
// adding is cheap however much arrives; the area never shrinks by adding.

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "base/geometry.h"

namespace sky {

class ChangedArea {
 public:
  static constexpr size_t kMaxRects = 16;

  // Nothing changed.
  ChangedArea() = default;
  static ChangedArea whole() {
    ChangedArea area;
    area.whole_ = true;
    return area;
  }
  static ChangedArea of(Rect r) {
    ChangedArea area;
    area.add(r);
    return area;
  }
  static ChangedArea of(std::initializer_list<Rect> rects) {
    ChangedArea area;
    for (const Rect& r : rects) area.add(r);
    return area;
  }

  bool isWhole() const { return whole_; }
  bool empty() const { return !whole_ && rects_.empty(); }
  // Empty when whole: ask isWhole first.
  const std::vector<Rect>& rects() const { return rects_; }

  void add(Rect r);
  void add(const ChangedArea& other);
  bool intersects(const Rect& r) const;
  // The smallest rectangle that holds every change; `all` when whole.
  Rect bounds(const Rect& all) const;

  bool operator==(const ChangedArea&) const = default;

 private:
  bool whole_ = false;
  std::vector<Rect> rects_;  // none empty, none inside another
};

// The smallest rectangle that holds both; an empty one adds nothing.
Rect boundingRect(const Rect& a, const Rect& b);
// What the two have in common; empty when nothing.
Rect intersection(const Rect& a, const Rect& b);

}  // namespace sky
