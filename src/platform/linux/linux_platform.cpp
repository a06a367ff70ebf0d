#include "platform/linux/linux_platform.h"

#include "platform/ibus/ibus_input_sources.h"
#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/x11_screen_access.h"
#include "platform/x11/x11_workspace.h"

namespace sky {

Platform makeLinuxPlatform() {
  Platform platform;
  platform.screenAccess = makeX11ScreenAccess;
  platform.workspace = makeX11Workspace;
  platform.inputSources = makeIBusInputSources;
  platform.cursorSource = makeX11CursorSource;
  return platform;
}

}  // namespace sky
