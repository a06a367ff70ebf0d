#pragma once

#include <memory>

#include "desktop/pasteboard.h"

namespace sky {

// The general pasteboard as the CLIPBOARD selection of the X display.
//
// Text is read as UTF8_STRING, else STRING (Latin-1), else
// text/plain;charset=utf-8; the file URLs are text/uri-list and the legacy
// list is x-special/gnome-copied-files. The change count is a digest of the
// owner's window with its TIMESTAMP, or, for an owner without a real one,
// with its targets and content (x11_change_count.h); 0 when there is no
// owner. The owner is named by its window ("window 0x1c00003") and its
// process. Writing makes a child process the owner, which serves until
// another client takes the selection. Without a display every read is empty
// and every write is refused.
std::unique_ptr<Pasteboard> makeX11Pasteboard();

}  // namespace sky
