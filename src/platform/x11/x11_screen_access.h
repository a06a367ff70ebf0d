#pragma once

#include <memory>

#include "app/screen_access.h"

namespace sky {

// Granted when the display opens and one pixel of its root window can be read.
// There is no prompt on X11, so a request is the same question.
std::unique_ptr<ScreenAccess> makeX11ScreenAccess();

// The same test, for code that needs only the answer.
bool x11ScreenReadable();

}  // namespace sky
