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
#include <memory>
#include <optional>
#include <span>
#include <string_view>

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
// of large payloads hand over the final bytes with no further copy. Growing
// leaves the new bytes uninitialised: builders write every byte they grow.
class MessageBuffer {
 public:
  explicit MessageBuffer(MessageType type, size_t payloadCapacity = 0);
  MessageBuffer(MessageBuffer&&) noexcept = default;
  MessageBuffer& operator=(MessageBuffer&&) noexcept = default;

  void reserve(size_t payloadBytes) { ensureCapacity(kHeaderSize + payloadBytes); }
  void append(std::span<const uint8_t> data);
  void append(uint8_t byte) { *grow(1) = byte; }
  void append(std::string_view text);
  // Grows the payload by n bytes and returns where they start.
  uint8_t* grow(size_t n);

  size_t payloadSize() const { return size_ - kHeaderSize; }
  std::span<const uint8_t> payload() const { return {bytes_.get() + kHeaderSize, payloadSize()}; }
  MessageType type() const { return type_; }

  // Fills in the header and returns the whole message, header first. No value
  // when the payload is too long to frame (2^32 bytes or more).
  std::optional<std::span<const uint8_t>> frame();

 private:
  void ensureCapacity(size_t bytes);

  MessageType type_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = kHeaderSize;
  size_t capacity_ = 0;
};

// Writes the 9 header bytes of a message of `type` with `payloadSize` bytes.
void writeHeader(uint8_t* out, uint8_t type, uint32_t payloadSize);

}  // namespace sky
