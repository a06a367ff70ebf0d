/*
 * Writes and reads H.264 syntax elements bit by bit, and converts between an RBSP and its escaped
 * form. The exp-Golomb methods of both classes are built on bits(), which keeps the bit position
 * and, in the reader, detects the end of the data. Escaping is a separate pass over whole bytes,
 * so a writer must be byte-aligned before its bytes() are complete.
 */
#include "platform/x264/h264_bits.h"

#include <iterator>

namespace sky {

void RbspWriter::bits(uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    partial_ = (partial_ << 1) | ((value >> i) & 1);
    if (++pending_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(partial_));
      partial_ = 0;
      pending_ = 0;
    }
  }
}

void RbspWriter::ue(uint32_t value) {
  // value + 1 in binary, after as many zeros as it has bits beyond the first.
  const uint64_t coded = uint64_t{value} + 1;
  // For value 4, coded is 5 (binary 101) and width is 2, which writes 00, 1, 01.
  int width = 0;
  while ((coded >> width) > 1) ++width;
  bits(0, width);
  bits(1, 1);
  bits(static_cast<uint32_t>(coded), width);
}

void RbspWriter::se(int32_t value) {
  // Widened so that doubling a large value does not overflow.
  const int64_t v = value;
  ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void RbspWriter::alignWithOnes() {
  while (!byteAligned()) bits(1, 1);
}

void RbspWriter::trailingBits() {
  bits(1, 1);
  while (!byteAligned()) bits(0, 1);
}

uint32_t RbspReader::bits(int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (!ok_ || position_ >= rbsp_.size() * 8) {
      // A read that runs out midway gives 0, not the bits gathered so far.
      ok_ = false;
      return 0;
    }
    const uint8_t byte = rbsp_[position_ / 8];
    value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1);
    ++position_;
  }
  return value;
}

uint32_t RbspReader::ue() {
  int zeros = 0;
  while (ok_ && !bit()) {
    // 31 zeros is the longest prefix whose value fits 32 bits.
    if (++zeros > 31) ok_ = false;
  }
  if (!ok_) return 0;
  const uint64_t coded = (uint64_t{1} << zeros) | bits(zeros);
  return ok_ ? static_cast<uint32_t>(coded - 1) : 0;
}

int32_t RbspReader::se() {
  const uint32_t k = ue();
  // 3 gives 2 and 4 gives -2, the reverse of RbspWriter::se.
  const int64_t magnitude = (int64_t{k} + 1) / 2;
  return static_cast<int32_t>(k % 2 == 1 ? magnitude : -magnitude);
}

void appendStartCode(std::vector<uint8_t>& out) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
}

void appendEscaped(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out) {
  int zeros = 0;
  for (const uint8_t byte : rbsp) {
    // 00 00 01 becomes 00 00 03 01. The count restarts at the inserted 03, so four zero bytes
    // become 00 00 03 00 00, and the check after the loop adds a final 03.
    if (zeros == 2 && byte <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  if (zeros == 2) out.push_back(3);
}

std::vector<uint8_t> unescaped(std::span<const uint8_t> nal) {
  std::vector<uint8_t> rbsp;
  rbsp.reserve(nal.size());
  int zeros = 0;
  for (const uint8_t byte : nal) {
    if (zeros == 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

}  // namespace sky
