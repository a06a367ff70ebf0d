#pragma once
// The screen stream of one PipeWire video node (a compositor's screen cast):
// each buffer is scaled and converted from the mapped memory into a pooled
// NV12 frame, the buffer goes back to PipeWire at once, and the frame is
// posted to the queue given here.
//
//   auto opened = openPipeWireScreenStream(-1, node, config, observer, captureQueue);
//   if (!opened) ...;   // opened.error(): why it did not link
//
// Formats: BGRx, BGRA, RGBx, RGBA in shared memory; letterboxed into the
// configured size with the X11 backend's rules. The frame rate is the
// compositor's, capped at config.fps, and change-driven: see
// pipewire_buffer_rules.h for the buffers that give no frame. When every pool
// buffer is held, the picture is dropped.
//
// The stream's end (its node removed, the server gone, a stream error, its
// link gone for kRelinkLimit: pipewire_link_rules.h) reaches
// the observer once as onStreamStopped, on the queue; after it, or once the
// stream is destroyed, nothing more is delivered (frames already posted are
// dropped). Opening waits (up to 5 s) for the link: a format agreed with the
// node.

#include <cstdint>
#include <memory>

#include "capture/screen_source.h"

namespace sky {

// `remoteFd`: a PipeWire remote handed out by a portal (taken over, closed
// whatever the outcome), or -1 for the session's default server.
Result<std::unique_ptr<ScreenStream>> openPipeWireScreenStream(int remoteFd, uint32_t node,
                                                               const StreamConfig& config,
                                                               ScreenStreamObserver& observer,
                                                               TaskQueue& queue);

}  // namespace sky
