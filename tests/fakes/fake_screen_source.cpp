/*
 * Answers display listings and stream opens from a script set beforehand, and keeps a record of
 * each stream it opens. The record is shared between streams_ and the handle that open returns, so
 * a test can still inspect it after the owner has destroyed the handle. Frames and stop notices go
 * from the record through the stream's task queue to the observer. One lock guards the script, the
 * counters and the list of records.
 */
#include "fakes/fake_screen_source.h"

namespace sky::test {

void FakeScreenStream::deliver(PixelBufferRef buffer, uint64_t timeNs, ChangedArea changed) {
  // The task refers to the observer without owning it, so the observer must outlive whatever is
  // still queued.
  queue_.post(
      [&observer = observer_, frame = ScreenFrame{std::move(buffer), timeNs, std::move(changed)}] {
        observer.onFrame(frame);
      });
}

void FakeScreenStream::fireStopped(const Error& error) {
  queue_.post([&observer = observer_, error] { observer.onStreamStopped(error); });
}

FakeScreenSource::FakeScreenSource() : displays_{DisplayInfo{.id = 1}} {}

void FakeScreenSource::setDisplays(std::vector<DisplayInfo> displays) {
  MutexLock guard(lock_);
  displays_ = std::move(displays);
}

void FakeScreenSource::failListingWith(Error error) {
  MutexLock guard(lock_);
  listError_ = std::move(error);
}

void FakeScreenSource::failOpenWith(Error error) {
  MutexLock guard(lock_);
  openError_ = std::move(error);
}

void FakeScreenSource::whenReleased(ReleasedStream::Hook hook) {
  MutexLock guard(lock_);
  whenReleased_ = std::move(hook);
}

int FakeScreenSource::listCalls() const {
  MutexLock guard(lock_);
  return listCalls_;
}

int FakeScreenSource::openCalls() const {
  MutexLock guard(lock_);
  return openCalls_;
}

std::vector<std::shared_ptr<FakeScreenStream>> FakeScreenSource::streams() const {
  MutexLock guard(lock_);
  return streams_;
}

std::shared_ptr<FakeScreenStream> FakeScreenSource::lastStream() const {
  MutexLock guard(lock_);
  return streams_.empty() ? nullptr : streams_.back();
}

DisplayList FakeScreenSource::listDisplays() {
  MutexLock guard(lock_);
  // Counted before the scripted error is looked at, so failed listings count too.
  ++listCalls_;
  if (listError_) return *listError_;
  return displays_;
}

Result<std::unique_ptr<ScreenStream>> FakeScreenSource::open(const DisplayInfo& display,
                                                             const StreamConfig& config,
                                                             ScreenStreamObserver& observer,
                                                             TaskQueue& queue) {
  MutexLock guard(lock_);
  ++openCalls_;
  // Returns before a record is made, so after failures openCalls() is larger than the number of
  // streams().
  if (openError_) return *openError_;
  auto record = std::make_shared<FakeScreenStream>(display, config, observer, queue, whenReleased_);
  streams_.push_back(record);
  return std::unique_ptr<ScreenStream>(std::make_unique<ReleasingHandle<ScreenStream>>(record));
}

}  // namespace sky::test
