#pragma once
// One framed message as the helper writes it on its standard output: the
// magic "SKF1", a type byte, the payload length as unsigned 32-bit big-endian,
// then the payload.
//
//   for (const SkfMessage& m : messages)
//     if (m.type == SkfType::kNotice) answer("E");
//
// This folder is the host's side of the pipe: it shares no code with the
// helper, so that each end checks the other.

#include <cstdint>
#include <string_view>
#include <vector>

namespace sky::host {

enum class SkfType : uint8_t {
  kVideo = 1,   // key-frame flag byte, then an H.264 Annex B stream
  kNotice = 2,  // a frame is ready; empty payload; answer E or S
  kInfo = 3,    // UTF-8 text without terminator: "READY 1280x720", "ERR ...", "CURSOR ..."
  kAudio = 4,   // little-endian header (rate, channels, bits), then 16-bit stereo frames
};

inline constexpr size_t kSkfHeaderSize = 9;

struct SkfMessage {
  SkfType type = SkfType::kInfo;
  std::vector<uint8_t> payload;
  uint64_t offset = 0;  // of the message's first byte in the stream

  std::string_view text() const {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
  }
};

// "video", "notice", "info", "audio"; "?" for any other byte.
std::string_view typeName(SkfType type);

}  // namespace sky::host
