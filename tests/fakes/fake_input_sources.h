#pragma once
// Scripted input sources; a successful selection becomes the current source,
// and every selection asked for is recorded.
//
//   FakeInputSources s;
//   s.current = InputSource{.id = "xkb:us::eng", .plainLayout = true};
//   s.enabled = {InputSource{.id = "hangul"}};
//   toggleHangulInputSource(s);   // s.selected == {"hangul"}

#include <string>
#include <vector>

#include "desktop/input_sources.h"

namespace sky {

class FakeInputSources final : public InputSources {
 public:
  std::optional<InputSource> current;
  std::vector<InputSource> enabled;
  bool selectSucceeds = true;

  // The ids select() was called with, in order.
  std::vector<std::string> selected;

  std::optional<InputSource> currentSource() override { return current; }
  std::vector<InputSource> enabledSources() override { return enabled; }
  bool select(const InputSource& source) override;
};

}  // namespace sky
