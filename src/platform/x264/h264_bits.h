#pragma once
// The bit layer of H.264 syntax, pure: RBSP bits written and read (fixed
// widths, exp-Golomb), and the emulation prevention that turns an RBSP into
// the bytes of a NAL unit and back.
//
//   RbspWriter w;
//   w.ue(0);  w.bits(5, 3);  w.trailingBits();
//   appendEscaped(w.bytes(), nal);              // 00 00 0x gets its 03
//   RbspReader r(unescaped(nal));  uint32_t first = r.ue();  if (!r.ok()) ...

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sky {

class RbspWriter {
 public:
  // The low `count` bits of `value`, most significant first; count 0 to 32.
  void bits(uint32_t value, int count);
  void bit(bool value) { bits(value ? 1 : 0, 1); }
  // ue(v): unsigned exp-Golomb, up to 2^32 - 2.
  void ue(uint32_t value);
  // se(v): 1, -1, 2, -2 ... map to 1, 2, 3, 4 ...
  void se(int32_t value);
  bool byteAligned() const { return pending_ == 0; }
  // One bits up to the next byte boundary (CABAC's alignment before slice data).
  void alignWithOnes();
  // The stop bit and zero bits up to the next byte boundary.
  void trailingBits();
  // Whole bytes written; a partial last byte is not among them.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t bitCount() const { return bytes_.size() * 8 + size_t(pending_); }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t partial_ = 0;  // the low pending_ bits
  int pending_ = 0;
};

// Reads an RBSP; past its end, or on an exp-Golomb code longer than 32 bits,
// every read gives 0 and ok() turns false for good.
class RbspReader {
 public:
  explicit RbspReader(std::span<const uint8_t> rbsp) : rbsp_(rbsp) {}
  uint32_t bits(int count);  // count 0 to 32
  bool bit() { return bits(1) != 0; }
  uint32_t ue();
  int32_t se();
  bool ok() const { return ok_; }
  size_t position() const { return position_; }  // bits read

 private:
  std::span<const uint8_t> rbsp_;
  size_t position_ = 0;
  bool ok_ = true;
};

// In front of every NAL unit of the wire's Annex B.
inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
void appendStartCode(std::vector<uint8_t>& out);

// Appends `rbsp` as NAL unit bytes: a 03 after every two zero bytes that a
// byte of 00 to 03 follows, and after two zero bytes at the end.
void appendEscaped(std::span<const uint8_t> rbsp, std::vector<uint8_t>& out);
// The RBSP of NAL unit bytes: each 03 that follows two zero bytes goes.
std::vector<uint8_t> unescaped(std::span<const uint8_t> nal);

}  // namespace sky
