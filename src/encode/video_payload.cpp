/*
 * Turns one encoded frame into a kVideo message, asking up front for one flag byte plus the
 * frame's bytes.
 */
#include "encode/video_payload.h"

namespace sky {

std::optional<MessageBuffer> buildVideoPayload(const EncodedFrame& frame) {
  if (frame.annexB.empty()) return std::nullopt;
  MessageBuffer message(MessageType::kVideo, 1 + frame.annexB.size());
  message.append(static_cast<uint8_t>(frame.key ? 1 : 0));
  message.append(frame.annexB);
  return message;
}

}  // namespace sky
