#pragma once
// Screen capture on Linux: displays and screen from X11, system audio from
// PulseAudio.
//
//   auto system = makeLinuxScreenCapture();
//   system->getShareableContent(false, true, done);   // completes before it returns

#include <memory>

#include "capture/screen_capture.h"

namespace sky {

std::unique_ptr<ScreenCaptureSystem> makeLinuxScreenCapture();

}  // namespace sky
