#include "platform/linux/linux_platform.h"

#include "platform/ibus/ibus_input_sources.h"
#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/x11_pasteboard.h"
#include "platform/x11/x11_screen_access.h"
#include "platform/x11/x11_screen_source.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x264/x264_session_factory.h"

namespace sky {

Platform makeLinuxPlatform() {
  Platform platform;
  platform.screenAccess = makeX11ScreenAccess;
  platform.workspace = makeX11Workspace;
  platform.inputSources = makeIBusInputSources;
  platform.cursorSource = makeX11CursorSource;
  platform.pasteboard = makeX11Pasteboard;
  platform.screenSource = makeX11ScreenSource;
  platform.audioSystem = makePulseAudioSystem;
  platform.h264Sessions = makeX264SessionFactory;
  return platform;
}

}  // namespace sky
