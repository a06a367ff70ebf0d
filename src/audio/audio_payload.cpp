/*
 * Checks one captured buffer and lays it out as a single audio message. Every test comes before
 * the message is created, so a rejected buffer leaves no partial output; convertStridedToPcm16
 * then fills in the samples behind the header.
 */
#include "audio/audio_payload.h"

#include "audio/pcm16_conversion.h"

namespace sky {
namespace {

constexpr double kSampleRateLimit = 2147483648.0;  // 2^31: beyond the header's signed field
constexpr size_t kHeaderBytes = 8;
constexpr size_t kBytesPerFrame = 4;

void putLittleEndian16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

void putLittleEndian32(uint8_t* out, uint32_t v) {
  putLittleEndian16(out, static_cast<uint16_t>(v));
  putLittleEndian16(out + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

std::optional<MessageBuffer> buildAudioPayload(const AudioBuffer& buffer) {
  // Also false for NaN.
  if (!(buffer.sampleRate > 0 && buffer.sampleRate < kSampleRateLimit)) return std::nullopt;
  if (buffer.channelCount == 0) return std::nullopt;

  const PcmView& pcm = buffer.pcm;
  const uint32_t frames = pcm.frameLength;
  if (frames == 0 || frames > kMaxAudioFramesPerMessage) return std::nullopt;

  const size_t rightChannel = buffer.channelCount >= 2 ? 1 : 0;
  // The channel count and the pointer list are separate fields: a buffer that claims two channels
  // but has one pointer stops here.
  if (pcm.channels.size() <= rightChannel) return std::nullopt;
  const float* left = pcm.channels[0];
  const float* right = pcm.channels[rightChannel];
  if (left == nullptr || right == nullptr) return std::nullopt;

  // 480 frames give 8 + 4 x 480 = 1928 bytes; the 8192-frame limit caps the payload at 32776.
  const size_t payloadBytes = kHeaderBytes + kBytesPerFrame * frames;
  MessageBuffer message(MessageType::kAudio, payloadBytes);
  uint8_t* out = message.grow(payloadBytes);
  // Drops any fraction; the range test above keeps the cast defined.
  putLittleEndian32(out, static_cast<uint32_t>(static_cast<int32_t>(buffer.sampleRate)));
  putLittleEndian16(out + 4, 2);
  putLittleEndian16(out + 6, 16);
  convertStridedToPcm16(out + kHeaderBytes, left, right, pcm.stride, frames);
  return message;
}

}  // namespace sky
