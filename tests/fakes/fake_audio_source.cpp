/*
 * Plays the system audio for capture tests: open either answers the scripted error or records a
 * stream and hands out a handle to that record. The source and the handle share the record, so a
 * test can still inspect it after the handle is gone.
 */
#include "fakes/fake_audio_source.h"

namespace sky::test {

void FakeAudioStream::deliver(const AudioBuffer& buffer) { observer_.onAudio(buffer); }

void FakeAudioStream::fireStopped(const Error& error) {
  // Captures the observer and a copy of the error, not the stream, so the observer must live until
  // the queue has run the task.
  queue_.post([&observer = observer_, error] { observer.onAudioStopped(error); });
}

void FakeAudioSource::describeAs(Result<AudioServerInfo> answer) {
  MutexLock guard(lock_);
  description_ = std::move(answer);
}

Result<AudioServerInfo> FakeAudioSource::describeServer() {
  MutexLock guard(lock_);
  return description_;
}

void FakeAudioSource::failOpenWith(Error error) {
  MutexLock guard(lock_);
  openError_ = std::move(error);
}

void FakeAudioSource::whenReleased(ReleasedStream::Hook hook) {
  MutexLock guard(lock_);
  whenReleased_ = std::move(hook);
}

int FakeAudioSource::openCalls() const {
  MutexLock guard(lock_);
  return openCalls_;
}

std::vector<std::shared_ptr<FakeAudioStream>> FakeAudioSource::streams() const {
  MutexLock guard(lock_);
  return streams_;
}

std::shared_ptr<FakeAudioStream> FakeAudioSource::lastStream() const {
  MutexLock guard(lock_);
  return streams_.empty() ? nullptr : streams_.back();
}

Result<std::unique_ptr<AudioStream>> FakeAudioSource::open(const AudioConfig& config,
                                                           AudioObserver& observer,
                                                           TaskQueue& queue) {
  MutexLock guard(lock_);
  ++openCalls_;
  // The call is already counted, and the error stays set, so later opens fail too.
  if (openError_) return *openError_;
  auto record = std::make_shared<FakeAudioStream>(config, observer, queue, whenReleased_);
  streams_.push_back(record);
  return std::unique_ptr<AudioStream>(std::make_unique<ReleasingHandle<AudioStream>>(record));
}

}  // namespace sky::test
