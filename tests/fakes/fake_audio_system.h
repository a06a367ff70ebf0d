#pragma once
// A scripted, recording system audio for the tests of the capture session.
//
//   FakeAudioSystem audio;
//   audio.holdStartCompletion();
//   ... the Capturer starts ...
//   auto source = audio.lastSource();
//   source->completeStart();
//   source->deliver(buffer);                              // onAudio, on the caller's thread
//   source->fireStopped(Error(AudioErrc::kConnectionLost));
//
// As FakeScreenSource: the script is read when a source is opened, the record
// outlives the source, every member may be called from any thread.

#include <memory>
#include <vector>

#include "capture/audio_source.h"
#include "fakes/scripted_start_stop.h"
#include "runtime/mutex.h"

namespace sky::test {

class FakeAudioSource final : public ScriptedStartStop {
 public:
  FakeAudioSource(AudioConfig config, AudioObserver& observer, TaskQueue& queue, Script script)
      : ScriptedStartStop(std::move(script)), config_(config), observer_(observer), queue_(queue) {}

  const AudioConfig& config() const { return config_; }
  const TaskQueue* queue() const { return &queue_; }

  // Calls onAudio at once, on the caller's thread, as a source's own
  // delivery thread does.
  void deliver(const AudioBuffer& buffer);
  // The source ends on its own: posts onAudioStopped onto the source's queue.
  void fireStopped(const Error& error);

 private:
  const AudioConfig config_;
  AudioObserver& observer_;
  TaskQueue& queue_;
};

class FakeAudioSystem final : public AudioSystem {
 public:
  ~FakeAudioSystem() override;

  // open returns null (and records nothing).
  void openNothing();
  void failStartWith(Error error);
  void failStopWith(Error error);
  void holdStartCompletion();
  void holdStopCompletion();

  // What describeServer() answers (a reachable server "fake 1.0" with sink
  // "fake_sink" unless set).
  void describeAs(std::variant<AudioServerInfo, Error> answer);

  std::vector<std::shared_ptr<FakeAudioSource>> sources() const;
  std::shared_ptr<FakeAudioSource> lastSource() const;

  std::unique_ptr<AudioSource> open(const AudioConfig& config, AudioObserver& observer,
                                    TaskQueue& queue) override;
  std::variant<AudioServerInfo, Error> describeServer() override;

 private:
  mutable Mutex lock_;
  bool opensNothing_ GUARDED_BY(lock_) = false;
  ScriptedStartStop::Script script_ GUARDED_BY(lock_);
  std::vector<std::shared_ptr<FakeAudioSource>> sources_ GUARDED_BY(lock_);
  std::variant<AudioServerInfo, Error> description_ GUARDED_BY(lock_) = AudioServerInfo{
      .server = "fake 1.0", .defaultSink = "fake_sink", .monitor = "fake_sink.monitor"};
};

}  // namespace sky::test
