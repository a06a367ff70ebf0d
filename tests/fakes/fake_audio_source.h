#pragma once
// A scripted, recording system audio for the tests of the capture session.
//
//   FakeAudioSource audio;
//   audio.failOpenWith(Error(AudioErrc::kServerUnreachable));
//   ... the Capturer starts ...
//   auto stream = audio.lastStream();
//   stream->deliver(buffer);                              // onAudio, on the caller's thread
//   stream->fireStopped(Error(AudioErrc::kConnectionLost));
//
// As FakeScreenSource: the script is read when a stream is opened, the record
// outlives the stream, every member may be called from any thread.

#include <memory>
#include <optional>
#include <vector>

#include "capture/audio_source.h"
#include "fakes/released_stream.h"
#include "runtime/mutex.h"

namespace sky::test {

class FakeAudioStream final : public ReleasedStream {
 public:
  FakeAudioStream(AudioConfig config, AudioObserver& observer, TaskQueue& queue, Hook whenReleased)
      : ReleasedStream(std::move(whenReleased)),
        config_(config),
        observer_(observer),
        queue_(queue) {}

  const AudioConfig& config() const { return config_; }
  const TaskQueue* queue() const { return &queue_; }

  // Calls onAudio at once, on the caller's thread, as a stream's own
  // delivery thread does.
  void deliver(const AudioBuffer& buffer);
  // The stream ends on its own: posts onAudioStopped onto the stream's queue.
  void fireStopped(const Error& error);

 private:
  const AudioConfig config_;
  AudioObserver& observer_;
  TaskQueue& queue_;
};

class FakeAudioSource final : public AudioSource {
 public:
  // open answers `error` (and records no stream).
  void failOpenWith(Error error);
  // As FakeScreenSource::whenReleased.
  void whenReleased(ReleasedStream::Hook hook);

  // What describeServer() answers (a reachable server "fake 1.0" with sink
  // "fake_sink" unless set).
  void describeAs(Result<AudioServerInfo> answer);

  int openCalls() const;
  std::vector<std::shared_ptr<FakeAudioStream>> streams() const;
  std::shared_ptr<FakeAudioStream> lastStream() const;

  Result<std::unique_ptr<AudioStream>> open(const AudioConfig& config, AudioObserver& observer,
                                            TaskQueue& queue) override;
  Result<AudioServerInfo> describeServer() override;

 private:
  mutable Mutex lock_;
  std::optional<Error> openError_ GUARDED_BY(lock_);
  ReleasedStream::Hook whenReleased_ GUARDED_BY(lock_);
  int openCalls_ GUARDED_BY(lock_) = 0;
  std::vector<std::shared_ptr<FakeAudioStream>> streams_ GUARDED_BY(lock_);
  Result<AudioServerInfo> description_ GUARDED_BY(lock_) = AudioServerInfo{
      .server = "fake 1.0", .defaultSink = "fake_sink", .monitor = "fake_sink.monitor"};
};

}  // namespace sky::test
