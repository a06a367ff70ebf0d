#pragma once
// The payload of an audio message, every integer little-endian:
//   0  sample rate in Hz, signed 32-bit
//   4  channel count, 16-bit (always 2)
//   6  bits per sample, 16-bit (always 16)
//   8  frames: left then right sample, each signed 16-bit
//
//   auto audio = decodeAudioPayload(message.payload);
//   if (audio) wav.append(audio->samples);   // already in WAV's byte order
//   int16_t l = audio->left(0);
//
// The view points into the payload passed in: keep it alive.

#include <cstdint>
#include <span>

#include "host/decoded.h"

namespace sky::host {

struct AudioPayload {
  int32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  std::span<const uint8_t> samples;  // the interleaved frames as sent

  size_t frames() const { return samples.size() / 4; }
  int16_t left(size_t frame) const { return sampleAt(4 * frame); }
  int16_t right(size_t frame) const { return sampleAt(4 * frame + 2); }

 private:
  int16_t sampleAt(size_t at) const {
    return static_cast<int16_t>(uint16_t{samples[at]} | uint16_t(samples[at + 1] << 8));
  }
};

// Fails on a payload shorter than its header, a sample rate that is not
// positive, a channel count other than 2, a sample size other than 16 bits,
// or sample bytes that are not whole frames.
Decoded<AudioPayload> decodeAudioPayload(std::span<const uint8_t> payload);

}  // namespace sky::host
