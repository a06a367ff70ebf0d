#pragma once
// The screen stream of one PipeWire video node (a compositor's screen cast):
// each buffer's picture goes from the mapped memory to the frame assembler
// (platform/yuv/frame_assembler.h), which converts what changed into a pooled
// NV12 frame; the buffer goes back to PipeWire at once, and the frame is
// posted to the queue given here. It asks for 3 to 4 buffers: each is a whole
// picture of the compositor's shared memory, mapped once, when PipeWire adds it.
//
//   auto opened = openPipeWireScreenStream(-1, node, config, observer, captureQueue);
//   if (!opened) ...;   // opened.error(): why it did not link
//
// Formats: BGRx, BGRA, RGBx, RGBA in shared memory; letterboxed into the
// configured size with the X11 backend's rules. The frame rate is the
// compositor's, capped at config.fps, and change-driven: a buffer without a
// picture (pipewire_buffer_rules.h), or whose picture changed nowhere (as its
// damage metadata says, or where it has none, its row hashes), gives no frame.
// When every pool buffer is held, the picture gives none either, and its
// change goes to the next frame.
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
