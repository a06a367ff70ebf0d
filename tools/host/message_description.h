#pragma once
// One line of text for a framed message, as `skylantern-host dump` prints it:
// the offset, the type, the payload length, then what the payload holds.
//
//   0 info 14 "READY 1280x720"
//   23 notice 0
//   32 video 1100 key SPS:25 PPS:4 IDR:1068
//   1141 video 312 delta non-IDR:306
//   1462 audio 1928 48000Hz 2ch 16bit 480 frames
//   3399 video 3 invalid: key-frame flag is 7, not 0 or 1

#include <string>

#include "host/skf_message.h"

namespace sky::host {

struct MessageDescription {
  std::string line;   // without line feed
  bool valid = true;  // false when the payload did not decode
};

MessageDescription describeMessage(const SkfMessage& message);

// The message's bytes in hex, as `dump --hex` prints them under its line: the
// 9 header bytes, "|", then at most `payloadBytes` payload bytes ("..." when
// there are more).
//
//   53 4b 46 31 03 00 00 00 02 | 68 69
std::string hexBytes(const SkfMessage& message, size_t payloadBytes);

}  // namespace sky::host
