#pragma once
// The screen on X11: the RandR monitors of the display that DISPLAY names, and
// a SHM + DAMAGE stream of one of them (x11_screen_stream.h).
//
//   X11ScreenSource source;
//   source.listDisplays([](DisplayList d) { ... });   // completes before it returns
//
// Each call opens a connection of its own, so the source holds no X state.

#include <memory>

#include "capture/screen_source.h"

namespace sky {

class X11ScreenSource final : public ScreenSource {
 public:
  // "cannot open the X display" when there is no server to ask, or the
  // server did not answer within kX11ServerAnswerLimit.
  void listDisplays(std::function<void(DisplayList)> done) override;
  // Never null: what cannot work is reported by the stream's start.
  std::unique_ptr<ScreenStream> openStream(const DisplayInfo& display, const StreamConfig& config,
                                           ScreenStreamObserver& observer,
                                           TaskQueue& queue) override;
};

std::unique_ptr<ScreenSource> makeX11ScreenSource();

}  // namespace sky
