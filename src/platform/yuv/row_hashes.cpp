#include "platform/yuv/row_hashes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sky {
namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
uint64_t round64(uint64_t acc, uint64_t lane) { return rotl(acc + lane * kPrime2, 31) * kPrime1; }

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

uint64_t rowHash(const uint8_t* p, size_t n) {
  uint64_t a = kPrime1 + kPrime2, b = kPrime2, c = 0, d = 0 - kPrime1;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = round64(a, load64(p + i));
    b = round64(b, load64(p + i + 8));
    c = round64(c, load64(p + i + 16));
    d = round64(d, load64(p + i + 24));
  }
  uint64_t h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18) + n;
  for (; i + 8 <= n; i += 8) h = rotl(h ^ round64(0, load64(p + i)), 27) * kPrime1 + kPrime3;
  for (; i < n; ++i) h = rotl(h ^ (p[i] * kPrime3), 11) * kPrime1;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  return h ^ (h >> 32);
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
    hashes_.resize(pieces() * static_cast<size_t>(height_));
    hashRows(picture, 0, height_, hashes_.data());
    return ChangedArea::whole();
  }
  const size_t perRow = pieces();
  scratch_.resize(hashes_.size());
  hashRows(picture, 0, height_, scratch_.data());
  ChangedArea changed;
  // One rectangle per run of rows with a changed piece, over the pieces
  // that changed anywhere in the run.
  size_t runLeft = perRow, runRight = 0;
  int32_t runFirst = -1;
  auto closeRun = [&](int32_t end) {
    if (runFirst < 0) return;
    const int32_t x = static_cast<int32_t>(runLeft) * kPieceWidth;
    const int32_t right = std::min(static_cast<int32_t>(runRight) * kPieceWidth, width_);
    changed.add(Rect{x, runFirst, right - x, end - runFirst});
    runFirst = -1;
    runLeft = perRow;
    runRight = 0;
  };
  for (int32_t y = 0; y < height_; ++y) {
    const uint64_t* before = hashes_.data() + static_cast<size_t>(y) * perRow;
    const uint64_t* now = scratch_.data() + static_cast<size_t>(y) * perRow;
    size_t left = perRow, right = 0;
    for (size_t i = 0; i < perRow; ++i) {
      if (before[i] == now[i]) continue;
      left = std::min(left, i);
      right = i + 1;
    }
    if (right == 0) {
      closeRun(y);
      continue;
    }
    if (runFirst < 0) runFirst = y;
    runLeft = std::min(runLeft, left);
    runRight = std::max(runRight, right);
  }
  closeRun(height_);
  std::swap(hashes_, scratch_);
  return changed;
}

void RowHashes::note(const SourceImage& picture, const ChangedArea& change) {
  if (change.isWhole() || !matches(picture)) {
    compare(picture);
    return;
  }
  const size_t perRow = pieces();
  for (const Rect& r : change.rects()) {
    const Rect rows = intersection(r, {r.x, 0, r.width, height_});
    if (rows.empty()) continue;
    hashRows(picture, rows.y, rows.y + rows.height,
             hashes_.data() + static_cast<size_t>(rows.y) * perRow);
  }
}

}  // namespace sky
