#include "host/video_payload.h"

#include <algorithm>

namespace sky::host {
namespace {

// The position of the next three-byte start code 00 00 01 at or after `from`,
// or the size when there is none.
size_t findStartCode(std::span<const uint8_t> data, size_t from) {
  for (size_t i = from; i + 3 <= data.size(); ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // none of the next two positions can start a code either
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return data.size();
}

Decoded<VideoPayload> failure(std::string what) { return {std::nullopt, std::move(what)}; }

}  // namespace

bool VideoPayload::has(uint8_t nalType) const {
  return std::any_of(units.begin(), units.end(),
                     [&](const NalUnit& u) { return u.type == nalType; });
}

Decoded<VideoPayload> decodeVideoPayload(std::span<const uint8_t> payload) {
  if (payload.empty()) return failure("empty video payload: no flag byte");
  if (payload[0] > 1) {
    return failure("key-frame flag is " + std::to_string(payload[0]) + ", not 0 or 1");
  }
  VideoPayload video;
  video.key = payload[0] == 1;
  video.annexB = payload.subspan(1);
  const std::span<const uint8_t> data = video.annexB;
  if (data.empty()) return {std::move(video), {}};

  size_t code = findStartCode(data, 0);
  // A start code is 00 00 01, optionally after one more zero byte.
  if (!(code == 0 || (code == 1 && data[0] == 0))) {
    return failure("video data at offset 1 does not begin with a start code");
  }
  while (code < data.size()) {
    const size_t begin = code + 3;
    const size_t next = findStartCode(data, begin);
    // Zero bytes ahead of a start code belong to it, not to the unit before.
    size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;
    const size_t payloadOffset = begin + 1;
    if (end == begin) {
      return failure("empty NAL unit at offset " + std::to_string(payloadOffset));
    }
    if (data[begin] & 0x80) {
      return failure("NAL unit at offset " + std::to_string(payloadOffset) +
                     " has its forbidden bit set");
    }
    video.units.push_back({.type = static_cast<uint8_t>(data[begin] & 0x1F),
                           .bytes = data.subspan(begin, end - begin),
                           .offset = payloadOffset});
    code = next;
  }
  return {std::move(video), {}};
}

std::string nalTypeName(uint8_t type) {
  switch (type) {
    case kNalNonIdrSlice:
      return "non-IDR";
    case kNalIdrSlice:
      return "IDR";
    case kNalSei:
      return "SEI";
    case kNalSps:
      return "SPS";
    case kNalPps:
      return "PPS";
    case 9:
      return "AUD";
  }
  return "NAL-" + std::to_string(type);
}

}  // namespace sky::host
