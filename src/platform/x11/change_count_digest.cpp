/*
 * Turns numbers and content bytes into one positive count, and picks what to feed it. Bytes gather
 * in carry_ until eight make a word, and each word is folded into state_, so order matters.
 * endContent closes a stream with its tail and length; addNumber and value do this themselves,
 * while two adjacent streams need the call between them.
 */
#include "platform/x11/change_count_digest.h"

#include <algorithm>
#include <cstring>

namespace sky {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

bool contains(std::span<const xcb_atom_t> atoms, xcb_atom_t atom) {
  return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

void ChangeCountDigest::mixWord(uint64_t word) {
  state_ = rotl(state_ ^ (rotl(word * kPrime2, 31) * kPrime1), 27) * kPrime1 + kPrime3;
}

void ChangeCountDigest::addBytes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t i = 0;
  // Whole words of the stream, wherever the piece boundaries fall.
  for (; i < bytes.size() && carried_ != 0; ++i) {
    // With 3 bytes carried, the next lands in bits 24 to 31; the loop ends once the word is full
    // or the piece runs out.
    carry_ |= uint64_t{p[i]} << (8 * carried_);
    if (++carried_ == 8) {
      mixWord(carry_);
      carry_ = 0;
      carried_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word = 0;
    for (unsigned b = 0; b < 8; ++b) word |= uint64_t{p[i + b]} << (8 * b);
    mixWord(word);
  }
  // Whenever this runs, carry_ is empty and at most 7 bytes remain, so the shift stays below 64.
  for (; i < bytes.size(); ++i) carry_ |= uint64_t{p[i]} << (8 * carried_++);
}

void ChangeCountDigest::addNumber(uint64_t number) {
  endContent();
  mixWord(number);
}

void ChangeCountDigest::addContent(std::string_view piece) {
  contentLength_ += piece.size();
  addBytes(piece);
}

void ChangeCountDigest::endContent() {
  if (carried_ != 0) {
    // The tail, marked by its size so that "a" and "a\0" differ.
    mixWord(carry_ ^ (uint64_t{carried_} << 59));
    carry_ = 0;
    carried_ = 0;
  }
  mixWord(contentLength_ ^ kPrime3);
  contentLength_ = 0;
}

int64_t ChangeCountDigest::value() const {
  // Closing a copy leaves the running stream open, so more content can follow.
  ChangeCountDigest closed = *this;
  closed.endContent();
  uint64_t h = closed.state_;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  // Dropping one bit keeps the sign clear; an h of 1 becomes 0 here and is returned as 1.
  const auto value = static_cast<int64_t>(h >> 1);
  return value == 0 ? 1 : value;
}

std::optional<uint32_t> ownerTimestamp(const X11SelectionData& answer) {
  if (answer.type != XCB_ATOM_INTEGER || answer.format != 32 || answer.bytes.size() != 4)
    return std::nullopt;
  uint32_t time = 0;
  std::memcpy(&time, answer.bytes.data(), 4);
  if (time == XCB_CURRENT_TIME) return std::nullopt;
  return time;
}

xcb_atom_t changeCountContentTarget(const std::optional<std::vector<xcb_atom_t>>& offered,
                                    std::span<const xcb_atom_t> preferred,
                                    std::span<const xcb_atom_t> notContent) {
  // An unknown offer differs from an empty one, which falls through both loops to none.
  if (!offered) return preferred.empty() ? xcb_atom_t{XCB_ATOM_NONE} : preferred.front();
  for (xcb_atom_t atom : preferred)
    if (atom != XCB_ATOM_NONE && contains(*offered, atom)) return atom;
  for (xcb_atom_t atom : *offered)
    if (atom != XCB_ATOM_NONE && !contains(notContent, atom)) return atom;
  return XCB_ATOM_NONE;
}

}  // namespace sky
