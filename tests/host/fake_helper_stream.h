#pragma once
// What the fake helper of these tests sends, so that tests can expect it.

#include <cstdint>
#include <vector>

namespace sky::host::fake {

// Frame `index` (0, 1, ...): a key frame with SPS, PPS and an IDR slice, or a
// frame with one non-IDR slice. The index is in the slice, so that frames
// differ; it is kept non-zero, since trailing zero bytes belong to the next
// start code.
inline std::vector<uint8_t> fakeVideoPayload(bool key, int index) {
  const auto mark = static_cast<uint8_t>(0x10 + index);
  if (key) {
    return {1, 0,    0,    0,    1,    0x67, 0x42, 0x00, 0x1F, 0,    0,    0,
            1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    0x65, 0x88, mark};
  }
  return {0, 0, 0, 0, 1, 0x41, 0x9A, mark};
}

// The one audio message: 48000 Hz, four frames (left, right).
inline constexpr int16_t kFakeAudioFrames[4][2] = {{1, -1}, {32767, -32768}, {100, -100}, {0, 0}};

inline std::vector<uint8_t> fakeAudioPayload() {
  std::vector<uint8_t> p = {0x80, 0xBB, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00};
  for (const auto& frame : kFakeAudioFrames) {
    for (int16_t s : frame) {
      p.push_back(static_cast<uint8_t>(s & 0xFF));
      p.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
  }
  return p;
}

}  // namespace sky::host::fake
