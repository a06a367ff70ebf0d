#pragma once
// The video message of one encoded frame: a key-frame flag byte, then the
// frame's Annex B bytes as the session wrote them (SPS and PPS in front of a
// key frame's slices).
//
//   if (auto message = buildVideoPayload(frame)) output.emit(std::move(*message));
//
// A pure function of the frame's view; safe on any thread. The bytes are
// copied once, into the message after its header.

#include <optional>

#include "channel/message.h"
#include "encode/h264_session.h"

namespace sky {

// Nothing when the frame is to be dropped: it holds no bytes.
std::optional<MessageBuffer> buildVideoPayload(const EncodedFrame& frame);

}  // namespace sky
