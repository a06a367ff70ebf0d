#pragma once
// The start and stop of a fake source: scripted answers, held completions,
// and a record of what the owner asked and when it let the source go.
//
//   ScriptedStartStop life({.startError = Error(X11Errc::kConnectionLost), .holdStop = true});
//   life.start(done);               // done(error) at once, on this thread
//   life.stop(done);                // held until completeStop()
//   life.releasedInsideCompletion();
//
// Every member may be called from any thread; completions run with no lock held.

#include <functional>
#include <optional>

#include "base/error.h"
#include "runtime/mutex.h"

namespace sky::test {

class ScriptedStartStop {
 public:
  using Completion = std::function<void(std::optional<Error>)>;
  struct Script {
    std::optional<Error> startError;
    std::optional<Error> stopError;
    bool holdStart = false;  // start completions wait for completeStart()
    bool holdStop = false;   // stop completions wait for completeStop()
  };

  explicit ScriptedStartStop(Script script) : script_(std::move(script)) {}

  void start(Completion done);
  void stop(Completion done);
  // Runs a held completion; false when none is held.
  bool completeStart(std::optional<Error> error = std::nullopt);
  bool completeStop(std::optional<Error> error = std::nullopt);

  int startCalls() const;
  int stopCalls() const;
  // The owner let the source go ...
  bool released() const;
  // ... while one of the source's completions was still running: a backend
  // would be destroyed under its own call.
  bool releasedInsideCompletion() const;

  // Called by the handle the owner holds, from its destructor.
  void onReleased();
  // Drops held completions (they may own the source: a cycle otherwise).
  void dropHeldCompletions();

 private:
  enum class Phase { kStart, kStop };
  void begin(Phase phase, Completion done);
  bool runHeld(Phase phase, std::optional<Error> error);
  void run(const Completion& done, std::optional<Error> error);
  Completion& heldFor(Phase phase) REQUIRES(lock_) {
    return phase == Phase::kStart ? heldStart_ : heldStop_;
  }

  const Script script_;
  mutable Mutex lock_;
  int startCalls_ GUARDED_BY(lock_) = 0;
  int stopCalls_ GUARDED_BY(lock_) = 0;
  bool released_ GUARDED_BY(lock_) = false;
  int runningCompletions_ GUARDED_BY(lock_) = 0;
  bool releasedInsideCompletion_ GUARDED_BY(lock_) = false;
  Completion heldStart_ GUARDED_BY(lock_);
  Completion heldStop_ GUARDED_BY(lock_);
};

}  // namespace sky::test
