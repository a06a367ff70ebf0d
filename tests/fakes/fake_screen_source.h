#pragma once
// A scripted, recording screen source for the tests of the capture session.
//
//   FakeScreenSource screens;
//   screens.setDisplays({{.id = 7}});
//   screens.failOpenWith(Error(X11Errc::kConnectionLost));
//   ... the Capturer starts ...
//   auto stream = screens.lastStream();
//   stream->config().poolDepth;                  // 4
//   stream->deliver(frame);                      // onFrame, posted onto the stream's queue
//   stream->fireStopped(Error(X11Errc::kDisplayDisconnected));
//
// The script is read when a stream is opened, so set it first. The record of
// each stream outlives the stream itself (`released()` tells).
//
// Threads: every member may be called from any thread; the observer and the
// release hook are called with no lock of the fake held.

#include <memory>
#include <optional>
#include <vector>

#include "capture/screen_source.h"
#include "fakes/released_stream.h"
#include "runtime/mutex.h"

namespace sky::test {

// What the capture session was handed, and what it did with it.
class FakeScreenStream final : public ReleasedStream {
 public:
  FakeScreenStream(DisplayInfo display, StreamConfig config, ScreenStreamObserver& observer,
                   TaskQueue& queue, Hook whenReleased)
      : ReleasedStream(std::move(whenReleased)),
        display_(std::move(display)),
        config_(config),
        observer_(observer),
        queue_(queue) {}

  const DisplayInfo& display() const { return display_; }
  const StreamConfig& config() const { return config_; }
  const TaskQueue* queue() const { return &queue_; }

  // Posts onFrame onto the stream's queue.
  void deliver(PixelBufferRef buffer, uint64_t timeNs = 0,
               ChangedArea changed = ChangedArea::whole());
  // The stream ends on its own: posts onStreamStopped onto the stream's queue.
  void fireStopped(const Error& error);

 private:
  const DisplayInfo display_;
  const StreamConfig config_;
  ScreenStreamObserver& observer_;
  TaskQueue& queue_;
};

class FakeScreenSource final : public ScreenSource {
 public:
  // Displays default to one with id 1.
  FakeScreenSource();

  void setDisplays(std::vector<DisplayInfo> displays);
  void failListingWith(Error error);
  // open answers `error` (and records no stream).
  void failOpenWith(Error error);
  // Runs inside the release of each stream opened from now on, on the
  // releasing thread: to see the order of releases, or to hang there as a
  // backend stuck in its teardown.
  void whenReleased(ReleasedStream::Hook hook);

  int listCalls() const;
  int openCalls() const;
  std::vector<std::shared_ptr<FakeScreenStream>> streams() const;
  std::shared_ptr<FakeScreenStream> lastStream() const;

  DisplayList listDisplays() override;
  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display, const StreamConfig& config,
                                             ScreenStreamObserver& observer,
                                             TaskQueue& queue) override;

 private:
  mutable Mutex lock_;
  std::vector<DisplayInfo> displays_ GUARDED_BY(lock_);
  std::optional<Error> listError_ GUARDED_BY(lock_);
  std::optional<Error> openError_ GUARDED_BY(lock_);
  ReleasedStream::Hook whenReleased_ GUARDED_BY(lock_);
  int listCalls_ GUARDED_BY(lock_) = 0;
  int openCalls_ GUARDED_BY(lock_) = 0;
  std::vector<std::shared_ptr<FakeScreenStream>> streams_ GUARDED_BY(lock_);
};

}  // namespace sky::test
