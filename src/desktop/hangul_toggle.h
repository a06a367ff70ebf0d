#pragma once
// The switch between Korean input and a Latin keyboard layout.
//
//   bool ok = toggleHangulInputSource(sources);   // prints "OK" / "FAIL" upstream
//
// Korean current: the first enabled plain layout that is not Korean is
// selected; anything else current: the first enabled Korean source. First
// match in list order, one selection, no retry.

#include <string_view>

#include "desktop/input_sources.h"

namespace sky {

// The id contains "Korean" (exact case) or, lower-cased, "hangul".
bool isKoreanSource(std::string_view id);

// True when a source was chosen and the platform reported its selection.
bool toggleHangulInputSource(InputSources& sources);

}  // namespace sky
