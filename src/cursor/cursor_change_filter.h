#pragma once
// Lets a cursor name through only when it differs from the last one let through.
//
//   CursorChangeFilter filter;
//   filter.admit("ARROW");   // true: nothing was reported yet
//   filter.admit("ARROW");   // false
//
// The last reported name starts empty, and no wire name is empty, so the first
// name is always admitted.

#include <string>
#include <string_view>

namespace sky {

class CursorChangeFilter {
 public:
  // True when `name` differs from the last admitted name; it then becomes the last.
  bool admit(std::string_view name) {
    if (name == last_) return false;
    last_ = name;
    return true;
  }

 private:
  std::string last_;
};

}  // namespace sky
