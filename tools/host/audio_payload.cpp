/*
 * Checks the fixed header in front of the audio samples and hands out a view of the rest, testing
 * the size first because the reads after it use fixed offsets.
 */
#include "host/audio_payload.h"

namespace sky::host {
namespace {

uint32_t littleEndian(std::span<const uint8_t> p, size_t at, size_t bytes) {
  uint32_t value = 0;
  // Widened before the shift, so a high top byte never lands in the sign bit of an int. Bytes 80
  // BB 00 00 give 0x80 + 0xBB00 = 48000.
  for (size_t i = 0; i < bytes; ++i) value |= uint32_t{p[at + i]} << (8 * i);
  return value;
}

Decoded<AudioPayload> failure(std::string what) { return {std::nullopt, std::move(what)}; }

}  // namespace

Decoded<AudioPayload> decodeAudioPayload(std::span<const uint8_t> payload) {
  if (payload.size() < 8) {
    return failure("audio payload of " + std::to_string(payload.size()) +
                   " bytes is shorter than its 8-byte header");
  }
  AudioPayload audio;
  audio.sampleRate = static_cast<int32_t>(littleEndian(payload, 0, 4));
  audio.channels = static_cast<uint16_t>(littleEndian(payload, 4, 2));
  audio.bitsPerSample = static_cast<uint16_t>(littleEndian(payload, 6, 2));
  audio.samples = payload.subspan(8);
  if (audio.sampleRate <= 0) {
    return failure("audio sample rate " + std::to_string(audio.sampleRate) + " is not positive");
  }
  if (audio.channels != 2) {
    return failure("audio channel count is " + std::to_string(audio.channels) + ", not 2");
  }
  if (audio.bitsPerSample != 16) {
    return failure("audio sample size is " + std::to_string(audio.bitsPerSample) + " bits, not 16");
  }
  // frames() divides by 4, so this check keeps it from dropping a partial frame at the end.
  if (audio.samples.size() % 4 != 0) {
    return failure("audio samples of " + std::to_string(audio.samples.size()) +
                   " bytes are not whole 4-byte frames");
  }
  return {std::move(audio), {}};
}

}  // namespace sky::host
