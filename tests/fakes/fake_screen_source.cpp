#include "fakes/fake_screen_source.h"

namespace sky::test {
namespace {

// The stream the capture session owns: every call goes to its record.
class FakeScreenStreamHandle final : public ScreenStream {
 public:
  explicit FakeScreenStreamHandle(std::shared_ptr<FakeScreenStream> record)
      : record_(std::move(record)) {}
  ~FakeScreenStreamHandle() override { record_->onReleased(); }

  void start(std::function<void(std::optional<Error>)> done) override {
    record_->start(std::move(done));
  }
  void stop(std::function<void(std::optional<Error>)> done) override {
    record_->stop(std::move(done));
  }

 private:
  std::shared_ptr<FakeScreenStream> record_;
};

}  // namespace

void FakeScreenStream::deliver(PixelBufferRef buffer, uint64_t timeNs, ChangedArea changed) {
  queue_.post(
      [&observer = observer_, frame = ScreenFrame{std::move(buffer), timeNs, std::move(changed)}] {
        observer.onFrame(frame);
      });
}

void FakeScreenStream::fireStopped(const Error& error) {
  queue_.post([&observer = observer_, error] { observer.onStreamStopped(error); });
}

FakeScreenSource::FakeScreenSource() : displays_{DisplayInfo{.id = 1}} {}

FakeScreenSource::~FakeScreenSource() {
  for (const auto& stream : streams()) stream->dropHeldCompletions();
}

void FakeScreenSource::setDisplays(std::vector<DisplayInfo> displays) {
  MutexLock guard(lock_);
  displays_ = std::move(displays);
}

void FakeScreenSource::failListingWith(Error error) {
  MutexLock guard(lock_);
  listError_ = std::move(error);
}

void FakeScreenSource::openNoStreams() {
  MutexLock guard(lock_);
  opensNoStreams_ = true;
}

void FakeScreenSource::failStartWith(Error error) {
  MutexLock guard(lock_);
  script_.startError = std::move(error);
}

void FakeScreenSource::failStopWith(Error error) {
  MutexLock guard(lock_);
  script_.stopError = std::move(error);
}

void FakeScreenSource::holdStartCompletion() {
  MutexLock guard(lock_);
  script_.holdStart = true;
}

void FakeScreenSource::holdStopCompletion() {
  MutexLock guard(lock_);
  script_.holdStop = true;
}

int FakeScreenSource::listCalls() const {
  MutexLock guard(lock_);
  return listCalls_;
}

std::vector<std::shared_ptr<FakeScreenStream>> FakeScreenSource::streams() const {
  MutexLock guard(lock_);
  return streams_;
}

std::shared_ptr<FakeScreenStream> FakeScreenSource::lastStream() const {
  MutexLock guard(lock_);
  return streams_.empty() ? nullptr : streams_.back();
}

void FakeScreenSource::listDisplays(std::function<void(DisplayList)> done) {
  DisplayList answer;
  {
    MutexLock guard(lock_);
    ++listCalls_;
    if (listError_) {
      answer = *listError_;
    } else {
      answer = displays_;
    }
  }
  done(std::move(answer));
}

std::unique_ptr<ScreenStream> FakeScreenSource::openStream(const DisplayInfo& display,
                                                           const StreamConfig& config,
                                                           ScreenStreamObserver& observer,
                                                           TaskQueue& queue) {
  MutexLock guard(lock_);
  if (opensNoStreams_) return nullptr;
  auto record = std::make_shared<FakeScreenStream>(display, config, observer, queue, script_);
  streams_.push_back(record);
  return std::make_unique<FakeScreenStreamHandle>(record);
}

}  // namespace sky::test
