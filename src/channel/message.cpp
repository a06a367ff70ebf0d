/*
 * Builds a message in one heap block whose first nine bytes stay reserved until frame() fills in
 * the header. Appends go through grow(), which makes room before it moves size_. Payloads kept
 * elsewhere use writeHeader() alone.
 */
#include "channel/message.h"

#include <algorithm>
#include <cstring>

namespace sky {

MessageBuffer::MessageBuffer(MessageType type, size_t payloadCapacity) : type_(type) {
  ensureCapacity(kHeaderSize + payloadCapacity);
}

void MessageBuffer::ensureCapacity(size_t bytes) {
  if (bytes <= capacity_) return;
  // At least doubles, so repeated small appends rarely copy: one byte past a capacity of 9 gives
  // 18.
  size_t capacity = std::max(bytes, capacity_ * 2);
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (size_ > 0 && bytes_) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

uint8_t* MessageBuffer::grow(size_t n) {
  ensureCapacity(size_ + n);
  // Taken after the growth, which may move the block and invalidate earlier pointers.
  uint8_t* at = bytes_.get() + size_;
  size_ += n;
  return at;
}

void MessageBuffer::append(std::span<const uint8_t> data) {
  if (data.empty()) return;
  std::memcpy(grow(data.size()), data.data(), data.size());
}

void MessageBuffer::append(std::string_view text) {
  append(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::span<const uint8_t>> MessageBuffer::frame() {
  if (payloadSize() > kMaxPayloadSize) return std::nullopt;
  writeHeader(bytes_.get(), static_cast<uint8_t>(type_), static_cast<uint32_t>(payloadSize()));
  return std::span<const uint8_t>(bytes_.get(), size_);
}

void writeHeader(uint8_t* out, uint8_t type, uint32_t n) {
  out[0] = 'S';
  out[1] = 'K';
  out[2] = 'F';
  out[3] = '1';
  out[4] = type;
  // Most significant byte first: 800 becomes 0, 0, 3, 32.
  out[5] = static_cast<uint8_t>(n >> 24);
  out[6] = static_cast<uint8_t>(n >> 16);
  out[7] = static_cast<uint8_t>(n >> 8);
  out[8] = static_cast<uint8_t>(n);
}

}  // namespace sky
