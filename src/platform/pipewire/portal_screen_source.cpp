#include "platform/pipewire/portal_screen_source.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/pipewire/gnome_screen_source.h"
#include "platform/pipewire/pipewire_screen_stream.h"
#include "platform/pipewire/portal_restore_token.h"
#include "platform/pipewire/portal_start_lock.h"
#include "platform/pipewire/reopening_screen_stream.h"
#include "runtime/background_executor.h"
#include "runtime/mutex.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// With a token the portal answers Start at once; it shows a dialog only for a
// token it has forgotten, which we do not wait for.
constexpr auto kRestoreLimit = 15s;
// A person reads the dialog and chooses.
constexpr auto kDialogLimit = 5min;
// Another of our processes restoring the token holds the start lock for tens
// of milliseconds; one that holds it this long is stuck.
constexpr auto kRestoreLockLimit = 15s;

using RestoredSession = RestoredPortalSession;

// Capture leaves the pointer out of the picture.
Result<RestoredSession> restoreSession() { return restorePortalSession(PortalCursorMode::kHidden); }

// The session listDisplays() opened, for the next stream.
class KeptSession {
 public:
  void keep(RestoredSession session) {
    MutexLock lock(mutex_);
    session_ = std::move(session);
  }
  std::optional<RestoredSession> take() {
    MutexLock lock(mutex_);
    return std::exchange(session_, std::nullopt);
  }

 private:
  Mutex mutex_;
  std::optional<RestoredSession> session_ GUARDED_BY(mutex_);
};

// One portal session and its stream. The compositor may end both when the
// monitor is reconfigured; the source wraps them to restore the next, which
// is the same monitor whatever its id now says (the id of a stream without a
// portal id follows its size).
class PortalScreenStream final : public ScreenStream {
 public:
  PortalScreenStream(std::unique_ptr<PortalScreenCast> cast, std::unique_ptr<ScreenStream> pipewire)
      : cast_(std::move(cast)), pipewire_(std::move(pipewire)) {}

  // The PipeWire stream before the session that gave its remote.
  ~PortalScreenStream() override { pipewire_.reset(); }

 private:
  std::unique_ptr<PortalScreenCast> cast_;
  std::unique_ptr<ScreenStream> pipewire_;
};

// A stream of the session kept by listDisplays(), or of one restored now.
// `display` is checked for the first stream only.
Result<std::unique_ptr<ScreenStream>> openPortalScreenStream(
    const std::optional<DisplayInfo>& display, std::optional<RestoredSession> kept,
    const StreamConfig& config, ScreenStreamObserver& observer, TaskQueue& queue) {
  RestoredSession session;
  if (kept) {
    session = std::move(*kept);
  } else {
    auto restored = restoreSession();
    if (!restored) return restored.error();
    session = std::move(restored).value();
  }
  // The token restores the monitor chosen in the dialog; another id is not ours.
  if (display && portalDisplayOf(session.stream).id != display->id) {
    return Error(CaptureErrc::kDisplayNotFound);
  }
  const Result<int> fd = session.cast->openPipeWireRemote();
  if (!fd) return fd.error();
  auto pipewire = openPipeWireScreenStream(*fd, session.stream.node, config, observer, queue);
  if (!pipewire) return pipewire.error();
  return std::unique_ptr<ScreenStream>(
      std::make_unique<PortalScreenStream>(std::move(session.cast), std::move(pipewire).value()));
}

class PortalScreenSource final : public ScreenSource {
 public:
  DisplayList listDisplays() override {
    auto restored = restoreSession();
    if (!restored) return restored.error();
    RestoredSession& session = restored.value();
    const DisplayInfo display = portalDisplayOf(session.stream);
    kept_.keep(std::move(session));
    return std::vector<DisplayInfo>{display};
  }

  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display, const StreamConfig& config,
                                             ScreenStreamObserver& observer,
                                             TaskQueue& queue) override {
    // The first stream is of the kept session and checks the display; the
    // reopened ones restore a session each.
    auto first = std::make_shared<std::optional<RestoredSession>>(kept_.take());
    auto opened = std::make_shared<std::atomic<bool>>(false);
    return openReopeningScreenStream(
        {.open =
             [display, config, &queue, first, opened](ScreenStreamObserver& each) {
               if (opened->exchange(true)) {
                 return openPortalScreenStream(std::nullopt, std::nullopt, config, each, queue);
               }
               return openPortalScreenStream(display, std::exchange(*first, std::nullopt), config,
                                             each, queue);
             },
         // Where GNOME's own DisplayConfig answers; elsewhere an ended
         // portal stream stays ended, as before.
         .monitorLayout = currentGnomeMonitorLayout},
        observer, queue, BackgroundExecutor::shared());
  }

 private:
  KeptSession kept_;
};

class PortalScreenAccess final : public ScreenAccess {
 public:
  bool preflight() override {
    const std::optional<std::string> path = portalTokenPathOfProcess();
    return path && loadPortalToken(*path);
  }

  // A stored token is tried first: a portal that still knows it shares at
  // once, with no dialog, and one that has forgotten it asks the user. A
  // portal that fails on its own leaves its reason for the capture job.
  bool request() override {
    const std::optional<std::string> path = portalTokenPathOfProcess();
    if (!path) return false;
    // Held through the dialog: a capture restoring the token meanwhile would
    // find it taken out and open a dialog of its own.
    const PortalStartLock lock =
        PortalStartLock::acquire(portalStartLockPathOfProcess(*path), kDialogLimit);
    // Not the portal's failure: nothing is kept for capture.
    if (lock.outcome() == PortalStartLock::Outcome::kBusy) return false;
    PortalScreenCast cast;
    auto started = cast.start(loadPortalToken(*path), kDialogLimit);
    const std::string failurePath = portalFailurePath(*path);
    if (!started) {
      // Kept when asking again cannot help; a refusal or a lost stream is not
      // the portal's failure.
      const ErrorKind kind = started.error().kind();
      if (kind == ErrorKind::kUnavailable || kind == ErrorKind::kRetryLater) {
        storePortalFailure(failurePath, started.error().text());
      } else {
        forgetPortalFailure(failurePath);
      }
      return false;
    }
    forgetPortalFailure(failurePath);
    const PortalStartResults& results = started.value();
    return results.restoreToken && storePortalToken(*path, *results.restoreToken);
  }
};

}  // namespace

Result<RestoredPortalSession> restorePortalSession(PortalCursorMode cursor) {
  const std::optional<std::string> path = portalTokenPathOfProcess();
  std::optional<std::string> token = path ? loadPortalToken(*path) : std::nullopt;
  std::optional<PortalStartLock> lock;
  if (token) {
    // Until the token Start answers is stored; the newest token is read
    // again once the lock is ours.
    lock = PortalStartLock::acquire(portalStartLockPathOfProcess(*path), kRestoreLockLimit);
    if (lock->outcome() == PortalStartLock::Outcome::kBusy) {
      return Error(PipeWireErrc::kPortalBusy,
                   ": another start of ours held it for " +
                       std::to_string(std::chrono::seconds(kRestoreLockLimit).count()) + " s");
    }
    token = loadPortalToken(*path);
  }
  if (!token) {
    // Asking cannot help where the portal failed on its own when it was asked.
    const auto failure = path ? loadPortalFailure(portalFailurePath(*path)) : std::nullopt;
    if (failure) {
      return Error(CaptureErrc::kNoDesktopScreenCapture, ": " + *failure);
    }
    return Error(PipeWireErrc::kNotGranted);
  }
  auto cast = std::make_unique<PortalScreenCast>();
  auto started = cast->start(token, kRestoreLimit, cursor);
  if (!started) return started.error();
  PortalStartResults& results = started.value();
  if (results.restoreToken) storePortalToken(*path, *results.restoreToken);
  return RestoredPortalSession{std::move(cast), results.streams.front()};
}

std::unique_ptr<ScreenSource> makePortalScreenSource() {
  return std::make_unique<PortalScreenSource>();
}

std::unique_ptr<ScreenAccess> makePortalScreenAccess() {
  return std::make_unique<PortalScreenAccess>();
}

}  // namespace sky
