#pragma once
// Whether the X display can be opened and read, within a time limit.
//
//   auto access = makeX11ScreenAccess();                 // the usual limit
//   X11ScreenAccess quick(std::chrono::milliseconds(100));
//   bool granted = quick.preflight();

#include <chrono>
#include <memory>

#include "capture/screen_access.h"
#include "platform/x11/xcb_connection.h"

namespace sky {

// A server that takes the connection and never answers would hold a one-shot
// job forever; after this long the display counts as unreadable.
inline constexpr std::chrono::milliseconds kX11ScreenAnswerLimit = kX11ServerAnswerLimit;

// Granted when the display opens and one pixel of its root window can be read
// within `answerLimit`. There is no prompt on X11, so a request is the same
// question.
class X11ScreenAccess final : public ScreenAccess {
 public:
  explicit X11ScreenAccess(std::chrono::milliseconds answerLimit = kX11ScreenAnswerLimit)
      : answerLimit_(answerLimit) {}
  bool preflight() override;
  bool request() override;

 private:
  std::chrono::milliseconds answerLimit_;
};

// With kX11ScreenAnswerLimit.
std::unique_ptr<ScreenAccess> makeX11ScreenAccess();

// The same test, for code that needs only the answer.
bool x11ScreenReadable(std::chrono::milliseconds answerLimit = kX11ScreenAnswerLimit);

}  // namespace sky
