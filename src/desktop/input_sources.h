#pragma once
// The keyboard input sources of the logged-in user, as the toggle sees them.
//
//   auto current = sources.currentSource();      // nullopt: none
//   bool selected = sources.select(chosen);
//
// A one-shot job makes one InputSources and uses it on its own thread only.

#include <optional>
#include <string>
#include <vector>

namespace sky {

// One keyboard layout, input method or input mode.
struct InputSource {
  // The platform's name for it ("xkb:us::eng", "hangul"); empty when the
  // platform gives none.
  std::string id;
  // A plain keyboard layout rather than an input method, as the platform
  // tells them apart.
  bool plainLayout = false;
};

class InputSources {
 public:
  virtual ~InputSources() = default;

  virtual std::optional<InputSource> currentSource() = 0;

  // The enabled keyboard input sources in the platform's order, leaving out
  // any the platform lists but cannot describe; empty when there is no list.
  virtual std::vector<InputSource> enabledSources() = 0;

  // Makes `source` current; false when the platform refused.
  virtual bool select(const InputSource& source) = 0;
};

}  // namespace sky
