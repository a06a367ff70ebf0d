#include "platform/linux/linux_platform.h"

#include "platform/x11/x11_pasteboard.h"
#include "platform/x11/x11_screen_access.h"

namespace sky {

Platform makeLinuxPlatform() {
  Platform platform;
  platform.screenAccess = makeX11ScreenAccess;
  platform.pasteboard = makeX11Pasteboard;
  return platform;
}

}  // namespace sky
