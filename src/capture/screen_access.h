#pragma once
// Whether this process may record the screen.
//
//   bool ok = platform.screenAccess()->preflight();
//
// What grants it is the backend's: on X11, a display that can be opened and
// its root window read; with mutter's own screen cast, its service on the
// session bus; through the desktop portal, a stored restore token (a request
// may show the portal's dialog).

namespace sky {

class ScreenAccess {
 public:
  virtual ~ScreenAccess() = default;
  // Asks without any prompt.
  virtual bool preflight() = 0;
  // Asks the system for access; may show a prompt where the system has one.
  virtual bool request() = 0;
};

}  // namespace sky
