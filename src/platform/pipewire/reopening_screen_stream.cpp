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

// Shared by the wrapper and the tasks and completions it hands out, so that
// one finishing after the wrapper is gone finds it stopped.
class ReopeningCore final : public ScreenStreamObserver,
                            public std::enable_shared_from_this<ReopeningCore> {
 public:
  ReopeningCore(ReopenTarget target, ScreenStreamObserver& observer, TaskQueue& queue,
                Executor& tasks)
      : target_(std::move(target)), observer_(observer), queue_(queue), tasks_(tasks) {}

  void start(std::function<void(std::optional<Error>)> done) {
    {
      MutexLock lock(mutex_);
      if (stopped_ || current_ || starting_) return done(Error(PipeWireErrc::kAlreadyRunning));
    }
    openCurrent(std::move(done));
  }

  // Whatever runs afterwards delivers nothing. The current stream is let go
  // here, or, while it is starting, when its start completes.
  void stop() {
    std::unique_ptr<ScreenStream> taken;
    {
      MutexLock lock(mutex_);
      stopped_ = true;
      delivering_.store(false);
      if (!starting_) taken = std::move(current_);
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
  // same monitor is asked for; it fails to start when the monitor is gone.
  void reopen(const Error& ended) {
    std::unique_ptr<ScreenStream> old;
    {
      MutexLock lock(mutex_);
      if (stopped_) return;
      old = std::move(current_);
    }
    old.reset();
    std::optional<std::string> atOpen;
    {
      MutexLock lock(mutex_);
      atOpen = layoutAtOpen_;
    }
    if (!monitorsReconfigured(atOpen, target_.monitorLayout())) return postEnd(ended);
    openCurrent([self = shared_from_this(), ended](std::optional<Error> failed) {
      if (failed) self->postEnd(ended);
    });
  }

  // Makes and starts the current stream; `done` has the start's outcome,
  // or kAlreadyRunning when the wrapper was stopped meanwhile.
  void openCurrent(std::function<void(std::optional<Error>)> done) {
    std::optional<std::string> layout = target_.monitorLayout();
    std::unique_ptr<ScreenStream> fresh = target_.open(*this);
    if (!fresh) return done(Error(PipeWireErrc::kStreamFailed, ": no stream for the display"));
    ScreenStream* starting = fresh.get();
    {
      MutexLock lock(mutex_);
      if (stopped_) return done(Error(PipeWireErrc::kAlreadyRunning));
      current_ = std::move(fresh);
      layoutAtOpen_ = std::move(layout);
      starting_ = true;
    }
    starting->start([self = shared_from_this(), done = std::move(done)](std::optional<Error> e) {
      bool stopped = false;
      {
        MutexLock lock(self->mutex_);
        self->starting_ = false;
        stopped = self->stopped_;
      }
      // A stream is never let go inside its own completion.
      if (stopped) self->tasks_.post([self] { self->letGoCurrent(); });
      done(stopped && !e ? Error(PipeWireErrc::kAlreadyRunning) : std::move(e));
    });
  }

  void letGoCurrent() {
    std::unique_ptr<ScreenStream> taken;
    MutexLock lock(mutex_);
    taken = std::move(current_);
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
  bool starting_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;

  int framelessReopens_ GUARDED_BY(queue_) = 0;
};

class ReopeningScreenStream final : public ScreenStream {
 public:
  explicit ReopeningScreenStream(std::shared_ptr<ReopeningCore> core) : core_(std::move(core)) {}
  ~ReopeningScreenStream() override { core_->stop(); }

  void start(std::function<void(std::optional<Error>)> done) override {
    core_->start(std::move(done));
  }
  void stop(std::function<void(std::optional<Error>)> done) override {
    core_->stop();
    done(std::nullopt);
  }

 private:
  const std::shared_ptr<ReopeningCore> core_;
};

}  // namespace

std::unique_ptr<ScreenStream> makeReopeningScreenStream(ReopenTarget target,
                                                        ScreenStreamObserver& observer,
                                                        TaskQueue& queue, Executor& tasks) {
  return std::make_unique<ReopeningScreenStream>(
      std::make_shared<ReopeningCore>(std::move(target), observer, queue, tasks));
}

}  // namespace sky
