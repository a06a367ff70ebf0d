#pragma once
// The switch between Korean input and a Latin keyboard layout.
//
//   bool ok = toggleHangulInputSource(sources);   // prints "OK" / "FAIL" upstream
//
// Korean current: the first enabled Latin layout that is not Korean is
// selected; anything else current: the first enabled Korean source. First
// match in list order, one selection, no retry.

#include <string>
#include <string_view>

#include "desktop/input_sources.h"

namespace sky {

// The value of `key`, or the empty string when the source has none.
std::string tisStringProp(const InputSource& source, InputSourceProperty key);

// The identifier contains "Korean" (exact case) or, lower-cased, "hangul".
bool tisIsKorean(const InputSource& source);

// The identifier begins with `plainLayoutPrefix` (exact case).
bool tisIsLatinLayout(const InputSource& source, std::string_view plainLayoutPrefix);

// True when a source was chosen and the platform reported its selection.
bool toggleHangulInputSource(InputSources& sources);

}  // namespace sky
