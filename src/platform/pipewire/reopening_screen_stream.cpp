#include "platform/pipewire/reopening_screen_stream.h"

#include <atomic>
#include <optional>
#include <utility>

#include "runtime/mutex.h"

namespace sky {

bool isReopenableEnd(const Error& end, int framelessReopens) {
  return end.is(PipeWireErrc::kStreamEnded) && framelessReopens < kMaxFramelessReopens;
}

bool monitorsReconfigured(const std::optional<std::string>& atOpen,
                          const std::optional<std::string>& now) {
  return atOpen && now && *atOpen != *now;
}

namespace {

// Shared by the wrapper and the tasks it hands out, so that
// one finishing after the wrapper is gone finds it stopped.
class ReopeningCore final : public ScreenStreamObserver,
                            public std::enable_shared_from_this<ReopeningCore> {
 public:
  ReopeningCore(ReopenTarget target, ScreenStreamObserver& observer, TaskQueue& queue,
                Executor& tasks)
      : target_(std::move(target)), observer_(observer), queue_(queue), tasks_(tasks) {}

  // The first stream; once, before the wrapper is handed out.
  Result<> openFirst() { return openCurrent(); }

  // Whatever runs afterwards delivers nothing. The current stream is let go
  // here; one still opening is let go when its open returns.
  void stop() {
    std::unique_ptr<ScreenStream> taken;
    {
      MutexLock lock(mutex_);
      stopped_ = true;
      delivering_.store(false);
      taken = std::move(current_);
    }
  }

  void onFrame(ScreenFrame frame) override {
    queue_.assertCurrent();
    if (!delivering_.load()) return;
    framelessReopens_ = 0;
    observer_.onFrame(std::move(frame));
  }

  void onStreamStopped(const Error& error) override {
    queue_.assertCurrent();
    if (!delivering_.load()) return;
    if (!isReopenableEnd(error, framelessReopens_)) return endWith(error);
    ++framelessReopens_;
    tasks_.post([self = shared_from_this(), error] { self->reopen(error); });
  }

 private:
  // On `tasks`: the ended stream goes first (the compositor's session with
  // it), then, if the monitors were reconfigured meanwhile, a new one of the
  // same monitor is asked for; it fails to open when the monitor is gone.
  void reopen(const Error& ended) {
    std::unique_ptr<ScreenStream> old;
    std::optional<std::string> atOpen;
    {
      MutexLock lock(mutex_);
      if (stopped_) return;
      old = std::move(current_);
      atOpen = layoutAtOpen_;
    }
    old.reset();
    if (!monitorsReconfigured(atOpen, target_.monitorLayout())) return postEnd(ended);
    if (!openCurrent()) postEnd(ended);
  }

  // Opens the current stream: why not when none can be had, or when the
  // wrapper was stopped meanwhile (the new stream is let go then).
  Result<> openCurrent() {
    std::optional<std::string> layout = target_.monitorLayout();
    Result<std::unique_ptr<ScreenStream>> opened = target_.open(*this);
    if (!opened) return opened.error();
    std::unique_ptr<ScreenStream> fresh = std::move(opened).value();
    {
      MutexLock lock(mutex_);
      if (!stopped_) {
        current_ = std::move(fresh);
        layoutAtOpen_ = std::move(layout);
        return {};
      }
    }
    return Error(PipeWireErrc::kStreamEnded);
  }

  void postEnd(const Error& ended) {
    queue_.post([self = shared_from_this(), ended] {
      if (self->delivering_.load()) self->endWith(ended);
    });
  }

  void endWith(const Error& error) {
    queue_.assertCurrent();
    delivering_.store(false);
    observer_.onStreamStopped(error);
  }

  const ReopenTarget target_;
  ScreenStreamObserver& observer_;
  TaskQueue& queue_;
  Executor& tasks_;
  std::atomic<bool> delivering_{true};

  Mutex mutex_;
  std::unique_ptr<ScreenStream> current_ GUARDED_BY(mutex_);
  std::optional<std::string> layoutAtOpen_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;

  int framelessReopens_ GUARDED_BY(queue_) = 0;
};

class ReopeningScreenStream final : public ScreenStream {
 public:
  explicit ReopeningScreenStream(std::shared_ptr<ReopeningCore> core) : core_(std::move(core)) {}
  ~ReopeningScreenStream() override { core_->stop(); }

 private:
  const std::shared_ptr<ReopeningCore> core_;
};

}  // namespace

Result<std::unique_ptr<ScreenStream>> openReopeningScreenStream(ReopenTarget target,
                                                                ScreenStreamObserver& observer,
                                                                TaskQueue& queue, Executor& tasks) {
  auto core = std::make_shared<ReopeningCore>(std::move(target), observer, queue, tasks);
  if (Result<> opened = core->openFirst(); !opened) {
    core->stop();
    return opened.error();
  }
  return std::unique_ptr<ScreenStream>(std::make_unique<ReopeningScreenStream>(std::move(core)));
}

}  // namespace sky
