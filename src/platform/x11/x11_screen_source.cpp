#include "platform/x11/x11_screen_source.h"

#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_stream.h"
#include "runtime/bounded_task.h"

namespace sky {

void X11ScreenSource::listDisplays(std::function<void(DisplayList)> done) {
  // A server that takes the connection and then answers nothing counts as
  // none at all.
  auto displays = askWithin(deadlineIn(kX11ServerAnswerLimit), [] { return readX11Displays(); });
  if (!displays || !*displays) return done(Error(X11Errc::kCannotOpenDisplay));
  done(std::move(**displays));
}

std::unique_ptr<ScreenStream> X11ScreenSource::openStream(const DisplayInfo& display,
                                                          const StreamConfig& config,
                                                          ScreenStreamObserver& observer,
                                                          TaskQueue& queue) {
  return makeX11ScreenStream(display, config, observer, queue);
}

std::unique_ptr<ScreenSource> makeX11ScreenSource() { return std::make_unique<X11ScreenSource>(); }

}  // namespace sky
