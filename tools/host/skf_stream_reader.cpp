/*
 * Turns chunks of bytes into whole messages with a two-state machine: while headerFill_ is below
 * kSkfHeaderSize, header bytes are taken one at a time, and after that payload bytes are copied in
 * bulk. The state lives in the members, so a message may be split between two feeds at any byte. A
 * stored error text is what marks the stream as broken, and both feed and finish return false once
 * it is set.
 */
#include "host/skf_stream_reader.h"

#include <algorithm>
#include <cstdio>

namespace sky::host {
namespace {

constexpr uint8_t kMagic[4] = {'S', 'K', 'F', '1'};

// The audio payload: an 8-byte header and 1 to 8192 frames of 4 bytes.
constexpr uint32_t kAudioHeaderSize = 8;
constexpr uint32_t kAudioMaxFrames = 8192;

// Payloads are copied as they arrive rather than reserved whole: a length
// field is only a claim until its bytes are there.
constexpr size_t kReserveLimit = 1 << 20;

std::string hexByte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

}  // namespace

// failed() tests error_ for emptiness, so `what` must not be empty.
void SkfStreamReader::fail(std::string what) { error_ = std::move(what); }

bool SkfStreamReader::acceptHeaderByte(uint8_t byte) {
  if (headerFill_ == 0) messageStart_ = offset_;
  if (headerFill_ < 4 && byte != kMagic[headerFill_]) {
    fail("bad magic at offset " + std::to_string(offset_) + ": byte " + hexByte(byte) +
         " where \"SKF1\" has '" + static_cast<char>(kMagic[headerFill_]) + "'");
    return false;
  }
  // Refusing the byte here is what lets feed cast header_[4] to SkfType and checkLength manage
  // with the four enum cases.
  if (headerFill_ == 4 && (byte < 1 || byte > 4)) {
    fail("unknown message type " + std::to_string(byte) + " at offset " + std::to_string(offset_));
    return false;
  }
  // Reached only by an accepted byte, so after a failure offset_ still points at the offending
  // one.
  header_[headerFill_++] = byte;
  ++offset_;
  return true;
}

bool SkfStreamReader::checkLength() {
  const uint32_t n = payloadSize_;
  const std::string at = "bad length at offset " + std::to_string(messageStart_ + 5) + ": ";
  switch (current_.type) {
    case SkfType::kNotice:
      if (n != 0) {
        fail(at + "a notice has an empty payload, not " + std::to_string(n) + " bytes");
        return false;
      }
      break;
    case SkfType::kVideo:
      if (n == 0) {
        fail(at + "a video payload holds at least its flag byte");
        return false;
      }
      break;
    case SkfType::kAudio:
      // One frame gives 12 bytes, the smallest length allowed, and 8192 frames give 8 + 32768 =
      // 32776. A length of 14 fails because 14 - 8 = 6 is no multiple of 4. The lower bound is
      // tested first, so the subtraction cannot wrap.
      if (n < kAudioHeaderSize + 4 || n > kAudioHeaderSize + 4 * kAudioMaxFrames ||
          (n - kAudioHeaderSize) % 4 != 0) {
        fail(at + "an audio payload is 8 bytes plus 4 per frame, 1 to 8192 frames, not " +
             std::to_string(n) + " bytes");
        return false;
      }
      break;
    case SkfType::kInfo:
      break;
  }
  return true;
}

bool SkfStreamReader::feed(std::span<const uint8_t> bytes, std::vector<SkfMessage>& out) {
  if (failed()) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    if (headerFill_ < kSkfHeaderSize) {
      if (!acceptHeaderByte(bytes[at])) return false;
      ++at;
      if (headerFill_ < kSkfHeaderSize) continue;
      current_.type = static_cast<SkfType>(header_[4]);
      current_.offset = messageStart_;
      payloadSize_ = (uint32_t{header_[5]} << 24) | (uint32_t{header_[6]} << 16) |
                     (uint32_t{header_[7]} << 8) | uint32_t{header_[8]};
      if (!checkLength()) {
        // The nine header bytes are already counted; go back to the length field, past four magic
        // bytes and the type, so that offset() agrees with the error text.
        offset_ = messageStart_ + 5;
        return false;
      }
      current_.payload.clear();
      current_.payload.reserve(std::min<size_t>(payloadSize_, kReserveLimit));
    } else {
      const size_t wanted = payloadSize_ - current_.payload.size();
      const size_t take = std::min(wanted, bytes.size() - at);
      current_.payload.insert(current_.payload.end(), bytes.begin() + at,
                              bytes.begin() + at + take);
      at += take;
      offset_ += take;
    }
    // Also tested right after the header, so a message with an empty payload is handed out without
    // waiting for another byte.
    if (current_.payload.size() == payloadSize_) {
      out.push_back(std::move(current_));
      current_ = SkfMessage{};
      headerFill_ = 0;
    }
  }
  return true;
}

bool SkfStreamReader::finish() {
  if (failed()) return false;
  // Zero means that the last message was complete, or that no byte ever came.
  if (headerFill_ == 0) return true;
  const std::string start = "truncated message at offset " + std::to_string(messageStart_);
  if (headerFill_ < kSkfHeaderSize) {
    fail(start + ": the stream ends after " + std::to_string(headerFill_) + " of its " +
         std::to_string(kSkfHeaderSize) + " header bytes");
  } else {
    fail(start + ": the stream ends after " + std::to_string(current_.payload.size()) + " of its " +
         std::to_string(payloadSize_) + " payload bytes");
  }
  return false;
}

}  // namespace sky::host
