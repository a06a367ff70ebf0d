/*
 * Cuts a byte stream into PPM pictures, whatever the chunk borders. Each feed appends to one
 * buffer, then takes complete pictures off its front until the header or the pixels there are
 * incomplete. A header is parsed afresh on each attempt, so no parsing state is carried between
 * calls. The first error sticks: later feeds return false without reading.
 */
#include "compare/ppm_stream_reader.h"

#include <cctype>

namespace sky::compare {
namespace {

constexpr int32_t kMaxSide = 16384;

}  // namespace

size_t PpmStreamReader::parseHeader(int32_t& width, int32_t& height) {
  // "P6", then width, height and maxval in decimal, separated by whitespace,
  // and exactly one whitespace byte before the pixels.
  if (pending_.size() < 2) return 0;
  if (pending_[0] != 'P' || pending_[1] != '6') {
    error_ = "not a binary PPM picture";
    return 0;
  }
  size_t at = 2;
  int64_t fields[3] = {};
  for (int64_t& field : fields) {
    while (at < pending_.size() && std::isspace(pending_[at])) ++at;
    const size_t digitsAt = at;
    // Six digits at most keep the value small enough for the int32_t casts; a seventh fails the
    // whitespace test below.
    while (at < pending_.size() && std::isdigit(pending_[at]) && at - digitsAt < 6) {
      field = field * 10 + (pending_[at++] - '0');
    }
    // Digits that touch the end of the buffer may go on in the next chunk: "19" could become
    // "1920".
    if (at == pending_.size()) return 0;
    if (at == digitsAt || !std::isspace(pending_[at])) {
      error_ = "a malformed PPM header";
      return 0;
    }
  }
  width = static_cast<int32_t>(fields[0]);
  height = static_cast<int32_t>(fields[1]);
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || fields[2] != 255) {
    error_ = "a PPM picture of an unexpected size or depth";
    return 0;
  }
  // Here at is the index of the whitespace byte after maxval. For "P6\n240 135\n255\n" it is 14,
  // so the header takes 15 bytes.
  return at + 1;
}

bool PpmStreamReader::feed(std::span<const uint8_t> chunk,
                           const std::function<void(const Picture&)>& onPicture) {
  if (!error_.empty()) return false;
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  for (;;) {
    int32_t width = 0, height = 0;
    const size_t header = parseHeader(width, height);
    if (!error_.empty()) return false;
    if (header == 0) return true;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (pending_.size() < header + bytes) return true;
    // The picture points into pending_, so the callback must run before the erase below.
    onPicture(Picture{width, height, {pending_.data() + header, bytes}});
    ++pictures_;
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(header + bytes));
  }
}

}  // namespace sky::compare
