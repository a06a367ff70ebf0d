#pragma once
// The audio message of one captured buffer: a little-endian header (sample
// rate as signed 32-bit, channel count 2, 16 bits per sample), then the frames
// as interleaved left/right signed 16-bit samples.
//
//   if (auto message = buildAudioPayload(buffer)) output.emit(std::move(*message));
//
// A pure function of the buffer's rate, channel count and PCM view, read in
// place; safe on any thread.

#include <cstdint>
#include <optional>

#include "audio/audio_buffer.h"
#include "channel/message.h"

namespace sky {

inline constexpr uint32_t kMaxAudioFramesPerMessage = 8192;

// Nothing when the buffer is skipped: a sample rate that is not a number,
// infinite, 0 or less, or 2^31 or more, no channels, a channel that is read
// but has no samples, 0 frames or more than 8192 (a long buffer is dropped
// whole, never split).
//
// Left comes from channel 0, right from channel 1 (channel 0 again for mono);
// further channels are ignored. A sample becomes s x 32767 in single
// precision, clamped to -32768..32767 and truncated toward zero; a sample that
// is not a number becomes 0.
std::optional<MessageBuffer> buildAudioPayload(const AudioBuffer& buffer);

}  // namespace sky
