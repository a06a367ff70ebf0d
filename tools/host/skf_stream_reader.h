#pragma once
// An incremental reader of the helper's framed stream. Feed it the bytes in
// chunks of any size, as they come from the pipe; it hands back each message
// once its last byte has arrived.
//
//   SkfStreamReader reader;
//   std::vector<SkfMessage> messages;
//   if (!reader.feed(chunk, messages)) report(reader.error());
//   ...
//   if (!reader.finish()) report(reader.error());   // at the end of the stream
//
// Every magic byte, every type byte and every length field is checked as soon
// as it arrives. A broken stream cannot be resynchronised (the framing has no
// marker to search for), so the first error is final: error() names what was
// wrong and the byte offset where it was found, and later feeds do nothing.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/skf_message.h"

namespace sky::host {

class SkfStreamReader {
 public:
  // Appends the messages that `bytes` completes to `out`, in stream order.
  // False once the stream is broken (also for the messages before the error,
  // which are still appended).
  bool feed(std::span<const uint8_t> bytes, std::vector<SkfMessage>& out);

  // The stream has ended. False when it ended inside a message.
  bool finish();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes accepted so far; after an error, the offset of the offending byte.
  uint64_t offset() const { return offset_; }

 private:
  void fail(std::string what);
  bool acceptHeaderByte(uint8_t byte);
  bool checkLength();

  std::string error_;
  uint64_t offset_ = 0;
  uint64_t messageStart_ = 0;
  uint8_t header_[kSkfHeaderSize] = {};
  size_t headerFill_ = 0;
  uint32_t payloadSize_ = 0;
  SkfMessage current_;
};

}  // namespace sky::host
