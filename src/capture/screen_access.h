#pragma once
// Whether this process may record the screen.
//
//   bool ok = platform.screenAccess()->preflight();
//
// On Linux: granted when the X display can be opened and its root window read.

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
