#pragma once
// The screen on X11: the RandR monitors of the display that DISPLAY names, and
// a SHM + DAMAGE stream of one of them (x11_screen_stream.h).
//
//   X11ScreenSource source;
//   DisplayList displays = source.listDisplays();
//
// Each call opens a connection of its own, so the source holds no X state.

#include <memory>

#include "capture/screen_source.h"

namespace sky {

class X11ScreenSource final : public ScreenSource {
 public:
  // "cannot open the X display" when there is no server to ask, or the
  // server did not answer within kX11ServerAnswerLimit.
  DisplayList listDisplays() override;
  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display, const StreamConfig& config,
                                             ScreenStreamObserver& observer,
                                             TaskQueue& queue) override;
};

std::unique_ptr<ScreenSource> makeX11ScreenSource();

}  // namespace sky
