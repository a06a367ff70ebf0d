#pragma once
// The framed message of standard output: "SKF1", a type byte, the payload
// length as unsigned 32-bit big-endian, the payload.
//
//   MessageBuffer m(MessageType::kAudio);
//   m.reserve(8 + 4 * frames);
//   m.append(...);                      // payload bytes only
//   output.emit(std::move(m));          // header filled in, written as it is

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sky {

enum class MessageType : uint8_t {
  kVideo = 1,
  kFrameReady = 2,
  kInfo = 3,
  kAudio = 4,
};

inline constexpr size_t kHeaderSize = 9;
inline constexpr uint64_t kMaxPayloadSize = 0xFFFF'FFFFull;

// A message whose payload is written after the header space, so that builders
// of large payloads hand over the final bytes with no further copy.
class MessageBuffer {
 public:
  explicit MessageBuffer(MessageType type);

  void reserve(size_t payloadBytes) { bytes_.reserve(kHeaderSize + payloadBytes); }
  void append(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void append(uint8_t byte) { bytes_.push_back(byte); }
  void append(std::string_view text);
  // Grows the payload by n bytes and returns where they start.
  uint8_t* grow(size_t n);

  size_t payloadSize() const { return bytes_.size() - kHeaderSize; }
  std::span<const uint8_t> payload() const {
    return {bytes_.data() + kHeaderSize, payloadSize()};
  }
  MessageType type() const { return type_; }

  // Fills in the header and hands over the whole message. False when the
  // payload is too long to frame (2^32 bytes or more).
  bool finish(std::vector<uint8_t>& out) &&;

 private:
  MessageType type_;
  std::vector<uint8_t> bytes_;
};

// Writes the 9 header bytes of a message of `type` with `payloadSize` bytes.
void writeHeader(uint8_t* out, uint8_t type, uint32_t payloadSize);

}  // namespace sky
