#pragma once
// What the capture session needs of the system's audio: PCM buffers as they
// are captured, and word on the audio queue when the stream ends on its own.
//
//   auto opened = source.open({.sampleRate = 48000, .channelCount = 2}, observer, audioQueue);
//   if (!opened) return opened.error();          // the server unreachable, say
//   std::unique_ptr<AudioStream> audio = std::move(opened).value();   // buffers flow
//   Result<AudioServerInfo> server = source.describeServer();   // for the probe
//
// Both calls block until they have their answer, bounded by the backend's own
// connection limit.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_buffer.h"
#include "base/error.h"
#include "base/result.h"
#include "runtime/task_queue.h"

namespace sky {

struct AudioConfig {
  int32_t sampleRate = 48000;
  int32_t channelCount = 2;
};

class AudioObserver {
 public:
  virtual ~AudioObserver() = default;
  // On the stream's own delivery thread, one call at a time, in capture
  // order. Must return promptly and never wait for the host: a stream that is
  // held up loses audio at its own end, and one that queues without bound
  // grows while the host does not read.
  virtual void onAudio(const AudioBuffer& buffer) = 0;
  // The stream ended on its own (the server went away): on the queue the
  // stream was opened with, after the last onAudio has returned; nothing
  // arrives after it.
  virtual void onAudioStopped(const Error& error) = 0;
};

// A running recording: buffers flow from its opening until it ends on its own
// or is destroyed.
class AudioStream {
 public:
  // Stops the recording. Once it returns no onAudio runs and nothing more is
  // posted to the queue (what was posted before may still run there). It
  // waits for the backend's delivery thread to stop and may run on any thread
  // but that one, the queue included; the capture session runs it on its
  // stop task.
  virtual ~AudioStream() = default;
};

// The audio server as a person finding out why audio fails wants to see it.
struct AudioServerInfo {
  std::string server;       // its name and version, as it gives them
  std::string defaultSink;  // empty when it names none
  std::string monitor;      // what `audio` records; empty when the sink has no monitor
};

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Asks the server about itself and lets it go. The error says why it
  // cannot be reached.
  virtual Result<AudioServerInfo> describeServer() = 0;
  // A running recording, or why there is none (the server unreachable, its
  // monitor not recordable). `observer` and `queue` outlive the stream.
  // Never a null stream.
  virtual Result<std::unique_ptr<AudioStream>> open(const AudioConfig& config,
                                                    AudioObserver& observer, TaskQueue& queue) = 0;
};

}  // namespace sky
