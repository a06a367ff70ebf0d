#pragma once
// Keyboard input sources as IBus engines.
//
//   auto sources = makeIBusInputSources();   // null: no IBus daemon answers within 5 s
//
// The current source is the daemon's global engine; the enabled sources are
// the user's preload engines, read from the GSettings key
// org.freedesktop.ibus.general preload-engines (the list the IBus preferences
// edit and the panel hands to the daemon), in that order; a listed name the
// daemon has no engine for is left out. With no session bus known there is no
// list (GSettings would have one launched). Plain layouts are the "xkb:"
// engines.

#include <memory>

#include "desktop/input_sources.h"

namespace sky {

std::unique_ptr<InputSources> makeIBusInputSources();

}  // namespace sky
