/*
 * Plays a system audio whose sources start and stop by script. The system gathers the script, open
 * copies it into a new record, and the caller gets a handle that forwards to that record. Tests
 * reach the same record through sources() or lastSource().
 */
#include "fakes/fake_audio_system.h"

namespace sky::test {
namespace {

// Shares the record with the system's list, so destroying the handle only marks the release and
// the recorded calls stay readable.
class FakeAudioSourceHandle final : public AudioSource {
 public:
  explicit FakeAudioSourceHandle(std::shared_ptr<FakeAudioSource> record)
      : record_(std::move(record)) {}
  ~FakeAudioSourceHandle() override { record_->onReleased(); }

  void start(std::function<void(std::optional<Error>)> done) override {
    record_->start(std::move(done));
  }
  void stop(std::function<void(std::optional<Error>)> done) override {
    record_->stop(std::move(done));
  }

 private:
  std::shared_ptr<FakeAudioSource> record_;
};

}  // namespace

void FakeAudioSource::deliver(const AudioBuffer& buffer) { observer_.onAudio(buffer); }

void FakeAudioSource::fireStopped(const Error& error) {
  // The task holds the observer by reference and the error by value; the observer must outlive it.
  queue_.post([&observer = observer_, error] { observer.onAudioStopped(error); });
}

FakeAudioSystem::~FakeAudioSystem() {
  // sources() returns a copy of the list, so lock_ is no longer held while the completions are
  // dropped.
  for (const auto& source : sources()) source->dropHeldCompletions();
}

void FakeAudioSystem::describeAs(std::variant<AudioServerInfo, Error> answer) {
  MutexLock guard(lock_);
  description_ = std::move(answer);
}

std::variant<AudioServerInfo, Error> FakeAudioSystem::describeServer() {
  MutexLock guard(lock_);
  return description_;
}

void FakeAudioSystem::openNothing() {
  MutexLock guard(lock_);
  opensNothing_ = true;
}

void FakeAudioSystem::failStartWith(Error error) {
  MutexLock guard(lock_);
  // Start and stop settings add up in one script, and nothing here resets them.
  script_.startError = std::move(error);
}

void FakeAudioSystem::failStopWith(Error error) {
  MutexLock guard(lock_);
  script_.stopError = std::move(error);
}

void FakeAudioSystem::holdStartCompletion() {
  MutexLock guard(lock_);
  script_.holdStart = true;
}

void FakeAudioSystem::holdStopCompletion() {
  MutexLock guard(lock_);
  script_.holdStop = true;
}

std::vector<std::shared_ptr<FakeAudioSource>> FakeAudioSystem::sources() const {
  MutexLock guard(lock_);
  return sources_;
}

std::shared_ptr<FakeAudioSource> FakeAudioSystem::lastSource() const {
  MutexLock guard(lock_);
  return sources_.empty() ? nullptr : sources_.back();
}

std::unique_ptr<AudioSource> FakeAudioSystem::open(const AudioConfig& config,
                                                   AudioObserver& observer, TaskQueue& queue) {
  MutexLock guard(lock_);
  if (opensNothing_) return nullptr;
  // The record takes its own copy of the script, so later changes affect only sources opened
  // afterwards.
  auto record = std::make_shared<FakeAudioSource>(config, observer, queue, script_);
  sources_.push_back(record);
  return std::make_unique<FakeAudioSourceHandle>(record);
}

}  // namespace sky::test
