#pragma once
// The system's audio on PulseAudio (or PipeWire's Pulse server): a recording
// of the default sink's monitor, 32-bit float, interleaved.
//
//   PulseAudioSource audio;
//   auto opened = audio.open({.sampleRate = 48000, .channelCount = 2}, observer, audioQueue);
//   if (!opened) ...;   // opened.error(): the server unreachable, say
//
// open connects and starts recording before it returns (within 5 s), or
// reports an unreachable server (or a monitor that cannot be recorded).
// Fragments of about 10 ms go to onAudio on the loop's thread, as they are
// read, as buffers whose PCM view reads the received samples (sample i of
// channel c at channels[c][i * stride], stride = the channel count); the
// buffer's storage keeps them alive. A server that goes away during the run
// ends the stream: onAudioStopped, posted to the queue, with "audio server
// connection lost", once, after the last buffer. The stream's destructor
// stops the loop's thread, which never waits for the queue; no onAudio runs
// once it has returned.

#include <cstdint>
#include <memory>

#include "capture/audio_source.h"

namespace sky {

// The most frames one buffer carries; a longer read (after a stall) is split.
inline constexpr uint32_t kPulseMaxFramesPerSample = 4096;

class PulseAudioSource final : public AudioSource {
 public:
  // A rate outside 1 to 384000 Hz or a channel count outside 1 to 8 becomes
  // 48000 Hz stereo.
  Result<std::unique_ptr<AudioStream>> open(const AudioConfig& config, AudioObserver& observer,
                                            TaskQueue& queue) override;
  // The server's name and version, its default sink and that sink's monitor.
  Result<AudioServerInfo> describeServer() override;
};

std::unique_ptr<AudioSource> makePulseAudioSource();

}  // namespace sky
