#pragma once
// What the capture session needs of the system's audio: PCM buffers as they
// are captured, and word on the audio queue when the source ends on its own.
//
//   auto audio = system.open({.sampleRate = 48000, .channelCount = 2}, observer, audioQueue);
//   audio->start([&](std::optional<Error> e) { ... });   // e: server unreachable
//   auto server = system.describeServer();   // for the probe: who would be recorded
//
// Completions run once, on any thread (possibly inside the call). The session
// never releases a source from inside one of its completions.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/audio_buffer.h"
#include "base/error.h"
#include "runtime/task_queue.h"

namespace sky {

struct AudioConfig {
  int32_t sampleRate = 48000;
  int32_t channelCount = 2;
};

class AudioObserver {
 public:
  virtual ~AudioObserver() = default;
  // On the source's own delivery thread, one call at a time, in capture
  // order. Must return promptly and never wait for the host: a source that is
  // held up loses audio at its own end, and one that queues without bound
  // grows while the host does not read.
  virtual void onAudio(const AudioBuffer& buffer) = 0;
  // The source ended on its own (the server went away): on the queue the
  // source was opened with, after the last onAudio has returned; nothing
  // arrives after it.
  virtual void onAudioStopped(const Error& error) = 0;
};

class AudioSource {
 public:
  // Stops delivery if still running.
  virtual ~AudioSource() = default;
  // No error: buffers begin to flow.
  virtual void start(std::function<void(std::optional<Error>)> done) = 0;
  // Whatever it reports, delivery has ended when `done` runs.
  virtual void stop(std::function<void(std::optional<Error>)> done) = 0;
};

// The audio server as a person finding out why audio fails wants to see it.
struct AudioServerInfo {
  std::string server;       // its name and version, as it gives them
  std::string defaultSink;  // empty when it names none
  std::string monitor;      // what `audio` records; empty when the sink has no monitor
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Asks the server about itself and lets it go; bounded by the backend's
  // own connection limit. The error says why it cannot be reached.
  virtual std::variant<AudioServerInfo, Error> describeServer() = 0;
  // `observer` and `queue` outlive the source. Null when no source can be
  // made at all.
  virtual std::unique_ptr<AudioSource> open(const AudioConfig& config, AudioObserver& observer,
                                            TaskQueue& queue) = 0;
};

}  // namespace sky
