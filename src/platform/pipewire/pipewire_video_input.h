#pragma once
// Connects a PipeWire stream as a video input of one node: raw video in the
// four 32-bit layouts we convert (BGRx first, as mutter prefers it), any size
// up to 16384x16384, at most `maxFps` frames a second, buffers mapped.
//
//   if (!connectVideoInput(stream, node, {1280, 720}, 30)) ... the connect failed ...
//
// Call with the stream's loop locked.

#include <pipewire/pipewire.h>

#include <cstdint>

#include "base/geometry.h"

namespace sky {

bool connectVideoInput(pw_stream* stream, uint32_t node, Size preferredSize, uint32_t maxFps);

}  // namespace sky
