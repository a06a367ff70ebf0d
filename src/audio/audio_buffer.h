#pragma once
// Captured PCM as the audio payload reads it, in place.
//
//   AudioBuffer b{.sampleRate = 48000, .channelCount = 2,
//                 .pcm = {.channels = {data, data + 1}, .stride = 2, .frameLength = n}};

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sky {

// 32-bit float samples read in place: sample i of channel c is
// channels[c][i * stride]. Interleaved stereo is two pointers one float apart
// with stride 2; planar data has stride 1.
struct PcmView {
  std::vector<const float*> channels;
  size_t stride = 1;
  uint32_t frameLength = 0;
};

struct AudioBuffer {
  double sampleRate = 0;
  uint32_t channelCount = 0;
  PcmView pcm;
  // Keeps the memory that `pcm` points into alive for as long as the buffer.
  std::shared_ptr<const void> storage;
};

}  // namespace sky
