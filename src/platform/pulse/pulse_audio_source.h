#pragma once
// The system's audio as a stream of audio samples: a PulseAudio recording of
// the default sink's monitor, 32-bit float, interleaved.
//
//   auto audio = makePulseAudioSource(48000, 2);
//   audio->addStreamOutput(output, StreamOutputType::kAudio, audioQueue);
//   audio->startCapture([](std::optional<Error> e) { ... });   // e: server unreachable
//
// The start connects at once and reports an unreachable server (or a monitor
// that cannot be recorded) as its error. Fragments of about 10 ms are posted
// to the output's queue as audio samples whose PCM view reads the received
// bytes in place (sample i of channel c at channels[c][i * stride], stride =
// the channel count); the sample's storage keeps those bytes alive. If the
// server goes away during the run, audio simply stops.

#include <memory>
#include <string_view>

#include "capture/screen_capture.h"

namespace sky {

inline constexpr std::string_view kPulseErrorDomain = "PulseAudio";

// The most frames one sample carries; a longer read (after a stall) is split.
inline constexpr uint32_t kPulseMaxFramesPerSample = 4096;

std::unique_ptr<ScreenStream> makePulseAudioSource(int64_t sampleRate, int64_t channelCount);

}  // namespace sky
