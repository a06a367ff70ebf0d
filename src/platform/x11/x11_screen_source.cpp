/*
 * Passes listing and opening on to the display reader and the stream, and keeps no state between
 * calls. Only the listing is given a time limit here.
 */
#include "platform/x11/x11_screen_source.h"

#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_stream.h"
#include "runtime/bounded_task.h"

namespace sky {

DisplayList X11ScreenSource::listDisplays() {
  // A server that takes the connection and then answers nothing counts as
  // none at all.
  auto displays = askWithin(deadlineIn(kX11ServerAnswerLimit), [] { return readX11Displays(); });
  // The outer value is missing when no answer came in time, the inner one when readX11Displays had
  // no list; both give the same error.
  if (!displays || !*displays) return Error(X11Errc::kCannotOpenDisplay);
  return std::move(**displays);
}

Result<std::unique_ptr<ScreenStream>> X11ScreenSource::open(const DisplayInfo& display,
                                                            const StreamConfig& config,
                                                            ScreenStreamObserver& observer,
                                                            TaskQueue& queue) {
  return openX11ScreenStream(display, config, observer, queue);
}

std::unique_ptr<ScreenSource> makeX11ScreenSource() { return std::make_unique<X11ScreenSource>(); }

}  // namespace sky
