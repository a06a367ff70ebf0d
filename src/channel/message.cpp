#include "channel/message.h"

namespace sky {

MessageBuffer::MessageBuffer(MessageType type) : type_(type), bytes_(kHeaderSize) {}

void MessageBuffer::append(std::string_view text) {
  auto* data = reinterpret_cast<const uint8_t*>(text.data());
  bytes_.insert(bytes_.end(), data, data + text.size());
}

uint8_t* MessageBuffer::grow(size_t n) {
  size_t at = bytes_.size();
  bytes_.resize(at + n);
  return bytes_.data() + at;
}

bool MessageBuffer::finish(std::vector<uint8_t>& out) && {
  if (payloadSize() > kMaxPayloadSize) return false;
  writeHeader(bytes_.data(), static_cast<uint8_t>(type_), static_cast<uint32_t>(payloadSize()));
  out = std::move(bytes_);
  return true;
}

void writeHeader(uint8_t* out, uint8_t type, uint32_t n) {
  out[0] = 'S';
  out[1] = 'K';
  out[2] = 'F';
  out[3] = '1';
  out[4] = type;
  out[5] = static_cast<uint8_t>(n >> 24);
  out[6] = static_cast<uint8_t>(n >> 16);
  out[7] = static_cast<uint8_t>(n >> 8);
  out[8] = static_cast<uint8_t>(n);
}

}  // namespace sky
