#pragma once
// What a payload decoder returns: the value, or why there is none.
//
//   auto video = decodeVideoPayload(m.payload);
//   if (!video) std::cerr << video.error << "\n";

#include <optional>
#include <string>

namespace sky::host {

template <typename T>
struct Decoded {
  std::optional<T> value;
  std::string error;  // empty exactly when there is a value

  explicit operator bool() const { return value.has_value(); }
  const T& operator*() const { return *value; }
  const T* operator->() const { return &*value; }
};

}  // namespace sky::host
