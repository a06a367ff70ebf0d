#pragma once
// The screen stream of one display on X11: MIT-SHM grabs of the display's area
// of the root window, driven by DAMAGE, scaled and converted to full-range
// NV12 frames from a fixed pool.
//
//   auto opened = openX11ScreenStream(display, {.size = {1280, 720}, .fps = 30}, observer, queue);
//   if (!opened) ...;   // opened.error(): why not
//
// Grabs run on the stream's own thread; each frame is posted to `queue`. No
// change, no frame: a grab follows damage in the display's area (at most fps
// a second), plus a fallback grab each second without damage, delivered only
// when its pixels differ from the last frame. When every pool buffer is held,
// frames are dropped. The X grab never contains the pointer.
//
// Each frame says where it changed (ScreenFrame::changed): DAMAGE's
// rectangles mapped into the frame, or the rows a fallback grab found
// changed; whole for the first frame, after the area moved or changed size,
// and after a failed grab. Only the rows DAMAGE touches are grabbed, and only
// what a pool buffer lacks is converted into it.
//
// The stream stops itself when the X connection breaks or the display goes
// away; the observer hears it once, on `queue`, after the last frame. Opening
// checks the configuration (even size of 2 to 16384, 1 to 64 buffers, fps at
// least 1), reaches the server and starts the stream's thread. The destructor
// joins that thread, which never waits for `queue`.

#include <memory>

#include "capture/screen_source.h"

namespace sky {

Result<std::unique_ptr<ScreenStream>> openX11ScreenStream(const DisplayInfo& display,
                                                          const StreamConfig& config,
                                                          ScreenStreamObserver& observer,
                                                          TaskQueue& queue);

}  // namespace sky
