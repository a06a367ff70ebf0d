#pragma once
// Scripted input sources; a successful selection becomes the current source,
// and every selection asked for is recorded.
//
//   FakeInputSources s;
//   s.current = InputSource{"com.apple.keylayout.US"};
//   s.enabled = {{InputSource{"com.apple.inputmethod.Korean.2SetKorean"}}};
//   toggleHangulInputSource(s);   // s.selected == {"com.apple.inputmethod.Korean.2SetKorean"}

#include <string>
#include <vector>

#include "desktop/input_sources.h"

namespace sky {

class FakeInputSources final : public InputSources {
 public:
  std::string prefix{kKeylayoutPrefix};
  std::optional<InputSource> current;
  std::optional<std::vector<std::optional<InputSource>>> enabled;
  int32_t selectStatus = 0;

  // The identifiers select() was called with, in order.
  std::vector<std::string> selected;

  std::string_view plainLayoutPrefix() const override { return prefix; }
  std::optional<InputSource> currentSource() override { return current; }
  std::optional<std::vector<std::optional<InputSource>>> enabledSources() override {
    return enabled;
  }
  int32_t select(const InputSource& source) override;
};

}  // namespace sky
