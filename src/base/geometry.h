#pragma once
// Sizes and rectangles in pixels, shared by every layer.
//
//   Rect monitor{.x = 1920, .y = 0, .width = 1280, .height = 1024};
//   if (damage.intersects(monitor)) ...

#include <cstdint>

namespace sky {

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Size&) const = default;
};

// An empty rectangle (width or height 0 or less) intersects nothing.
struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const Rect&) const = default;
  Size size() const { return {width, height}; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool intersects(const Rect& o) const {
    if (empty() || o.empty()) return false;
    // 64-bit sums: a rectangle may reach past INT32_MAX.
    return int64_t{x} < int64_t{o.x} + o.width && int64_t{o.x} < int64_t{x} + width &&
           int64_t{y} < int64_t{o.y} + o.height && int64_t{o.y} < int64_t{y} + height;
  }
};

}  // namespace sky
