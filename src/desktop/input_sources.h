#pragma once
// The keyboard input sources of the logged-in user, as the toggle sees them.
//
//   auto current = sources.currentSource();      // nullopt: none
//   int32_t status = sources.select(*chosen);    // 0: selected
//
// A one-shot job makes one InputSources and uses it on its own thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sky {

// One keyboard layout, input method or input mode.
struct InputSource {
  // Reverse-DNS style on some platforms ("com.apple.keylayout.US"), an engine
  // name on others ("xkb:us::eng", "hangul"); absent when the platform gives
  // none.
  std::optional<std::string> identifier;
};

// The string properties of an input source that the toggle reads.
enum class InputSourceProperty { kIdentifier };

// The prefix of plain keyboard layouts where the system names them so.
inline constexpr std::string_view kKeylayoutPrefix = "com.apple.keylayout.";

class InputSources {
 public:
  virtual ~InputSources() = default;

  // The identifiers of plain keyboard layouts begin with this prefix.
  virtual std::string_view plainLayoutPrefix() const = 0;

  virtual std::optional<InputSource> currentSource() = 0;

  // The enabled keyboard input sources in the platform's order; an element is
  // absent where the platform lists one it cannot describe. nullopt: no list.
  virtual std::optional<std::vector<std::optional<InputSource>>> enabledSources() = 0;

  // Makes `source` current; 0 on success, any other value is a failure.
  virtual int32_t select(const InputSource& source) = 0;
};

}  // namespace sky
