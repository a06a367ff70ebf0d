#pragma once
// The screen stream of one display on X11: MIT-SHM grabs of the display's area
// of the root window, driven by DAMAGE, scaled and converted to full-range
// NV12 frames from a fixed pool.
//
//   auto stream = makeX11ScreenStream(filter, config, delegate);
//   stream->addStreamOutput(output, StreamOutputType::kScreen, captureQueue);
//   stream->startCapture([](std::optional<Error> e) { ... });
//
// Grabs run on the stream's own thread; each frame is posted to the output's
// queue with the frame status "complete". No change, no frame: a grab follows
// damage in the display's area (at most one per minimumFrameInterval), plus a
// fallback grab each second without damage, delivered only when its pixels
// differ from the last frame. When every pool buffer is held, frames are
// dropped. The X grab never contains the pointer, so showsCursor has no effect.
//
// The stream stops itself with an error when the X connection breaks or the
// display goes away; the delegate hears it once, on the stream's thread.
// stopCapture and the destructor join the thread, so neither may be called
// from the delegate's callback.

#include <memory>
#include <string_view>

#include "capture/screen_capture.h"

namespace sky {

inline constexpr std::string_view kX11ErrorDomain = "X11";
inline constexpr std::string_view kXConnectionLost = "X server connection lost";
inline constexpr std::string_view kDisplayDisconnected = "display disconnected";
inline constexpr std::string_view kCannotOpenDisplay = "cannot open the X display";

std::unique_ptr<ScreenStream> makeX11ScreenStream(const ContentFilter& filter,
                                                  const StreamConfiguration& configuration,
                                                  StreamDelegate& delegate);

}  // namespace sky
