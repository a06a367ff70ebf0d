#pragma once
// Tells where a picture differs from the one before it without keeping the
// one before: a 64-bit hash of every 64-pixel piece of every row, kept from
// one picture to the next.
//
//   RowHashes hashes;
//   ChangedArea changed = hashes.compare(picture);   // whole the first time
//
// What compare finds is one rectangle per run of changed rows, as wide as the
// changed pieces of those rows. A pure rule; one per producer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/changed_area.h"
#include "platform/yuv/letterbox_converter.h"

namespace sky {

// 64 bits of a run of bytes, enough to tell a changed run from an unchanged one.
uint64_t rowHash(const uint8_t* p, size_t n);

class RowHashes {
 public:
  static constexpr int32_t kPieceWidth = 64;  // pixels

  // Where `picture` (its pixels) differs from the picture last compared or
  // noted; whole when there was none or it had another size. Remembers
  // `picture` for the next call.
  ChangedArea compare(const SourceImage& picture);
  // Whether hashes of a picture of this size are kept.
  bool hasHashesFor(const SourceImage& picture) const { return matches(picture); }
  // The next compare is whole.
  void forget() { hashes_.clear(); }

 private:
  bool matches(const SourceImage& picture) const;
  void hashRows(const SourceImage& picture, int32_t first, int32_t end, uint64_t* into) const;
  size_t pieces() const { return static_cast<size_t>((width_ + kPieceWidth - 1) / kPieceWidth); }

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint64_t> hashes_;  // row by row, piece by piece; empty: none
};

}  // namespace sky
