#include "platform/linux/linux_platform.h"

#include "platform/linux/linux_screen_capture.h"
#include "platform/x11/x11_screen_access.h"
#include "platform/x264/x264_compression_session.h"

namespace sky {

Platform makeLinuxPlatform() {
  Platform platform;
  platform.screenAccess = makeX11ScreenAccess;
  platform.screenCapture = makeLinuxScreenCapture;
  platform.compressionSessions = makeX264CompressionSessionFactory;
  return platform;
}

}  // namespace sky
