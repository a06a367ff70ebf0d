#include "platform/linux/linux_platform.h"

#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/x11_screen_access.h"

namespace sky {

Platform makeLinuxPlatform() {
  Platform platform;
  platform.screenAccess = makeX11ScreenAccess;
  platform.cursorSource = makeX11CursorSource;
  return platform;
}

}  // namespace sky
