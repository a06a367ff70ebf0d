/*
 * Finds the changed parts of a picture by hashing each row in pieces and comparing with the hashes
 * stored by the call before. With no stored hashes, or after a change of size, hashRows fills the
 * store and the picture is reported whole; otherwise compare hashes, checks and updates in a
 * single pass. Both walks must visit the pieces in the same order, because a stored hash is known
 * only by its position.
 */
#include "platform/yuv/row_hashes.h"

#include <algorithm>
#include <cstring>

namespace sky {
namespace {

constexpr uint64_t kPrime = 0x9E3779B185EBCA87ull;

uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
// One multiply per 8 bytes. For a given state each step maps different
// bytes to different states, and the same bytes different states apart, so a
// piece in which one 8-byte word changed always hashes differently.
uint64_t step(uint64_t acc, uint64_t word) { return rotl((acc ^ word) * kPrime, 29); }

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

uint64_t rowHash(const uint8_t* p, size_t n) {
  // Four lanes, so that the multiplies overlap.
  uint64_t a = 1, b = 2, c = 3, d = 4;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = step(a, load64(p + i));
    b = step(b, load64(p + i + 8));
    c = step(c, load64(p + i + 16));
    d = step(d, load64(p + i + 24));
  }
  for (; i + 8 <= n; i += 8) a = step(a, load64(p + i));
  // The last 1 to 7 bytes are padded with zeros. Their count is not mixed in, so hashes are
  // comparable only between runs of equal length.
  if (i < n) {
    uint64_t rest = 0;
    std::memcpy(&rest, p + i, n - i);
    b = step(b, rest);
  }
  return a ^ rotl(b, 16) ^ rotl(c, 32) ^ rotl(d, 48);
}

bool RowHashes::matches(const SourceImage& picture) const {
  return !hashes_.empty() && picture.width == width_ && picture.height == height_;
}

void RowHashes::hashRows(const SourceImage& picture, int32_t first, int32_t end,
                         uint64_t* into) const {
  const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
  const size_t pieceBytes = static_cast<size_t>(kPieceWidth) * 4;
  for (int32_t y = first; y < end; ++y) {
    const uint8_t* row = picture.data + static_cast<size_t>(y) * picture.stride;
    for (size_t at = 0; at < rowBytes; at += pieceBytes) {
      *into++ = rowHash(row + at, std::min(pieceBytes, rowBytes - at));
    }
  }
}

ChangedArea RowHashes::compare(const SourceImage& picture) {
  if (picture.width <= 0 || picture.height <= 0) {
    forget();
    return ChangedArea::whole();
  }
  if (!matches(picture)) {
    width_ = picture.width;
    height_ = picture.height;
    // pieces() reads width_, so the new width must be set first. At width 100 a row has two
    // pieces, of 64 and 36 pixels.
    hashes_.resize(pieces() * static_cast<size_t>(height_));
    hashRows(picture, 0, height_, hashes_.data());
    return ChangedArea::whole();
  }
  const size_t perRow = pieces();
  const size_t rowBytes = static_cast<size_t>(width_) * 4;
  const size_t pieceBytes = static_cast<size_t>(kPieceWidth) * 4;
  ChangedArea changed;
  // One rectangle per run of rows with a changed piece, over the pieces
  // that changed anywhere in the run.
  size_t runLeft = perRow, runRight = 0;
  int32_t runFirst = -1;
  auto closeRun = [&](int32_t end) {
    if (runFirst < 0) return;
    const int32_t x = static_cast<int32_t>(runLeft) * kPieceWidth;
    // The last piece may reach past the picture: at width 100, runRight 2 gives 128, cut to 100.
    const int32_t right = std::min(static_cast<int32_t>(runRight) * kPieceWidth, width_);
    changed.add(Rect{x, runFirst, right - x, end - runFirst});
    runFirst = -1;
    runLeft = perRow;
    runRight = 0;
  };
  uint64_t* stored = hashes_.data();
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* row = picture.data + static_cast<size_t>(y) * picture.stride;
    size_t left = perRow, right = 0;
    for (size_t i = 0; i < perRow; ++i, ++stored) {
      const size_t at = i * pieceBytes;
      const uint64_t h = rowHash(row + at, std::min(pieceBytes, rowBytes - at));
      if (h == *stored) continue;
      *stored = h;
      left = std::min(left, i);
      right = i + 1;
    }
    // right is one past the last changed piece, so 0 can only mean an unchanged row.
    if (right == 0) {
      closeRun(y);
      continue;
    }
    if (runFirst < 0) runFirst = y;
    runLeft = std::min(runLeft, left);
    runRight = std::max(runRight, right);
  }
  // A run that reaches the last row has no unchanged row after it to close it.
  closeRun(height_);
  return changed;
}

}  // namespace sky
