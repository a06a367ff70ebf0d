/*
 * Answers start and stop requests at once with the scripted error, or later when the test
 * completes them. Both phases go through begin, which counts the call and then either stores the
 * completion or passes it to run; runHeld takes a stored one out and also ends in run. The count
 * of running completions that run keeps is what onReleased reads to tell whether the owner let go
 * during one.
 */
#include "fakes/scripted_start_stop.h"

namespace sky::test {

void ScriptedStartStop::start(Completion done) { begin(Phase::kStart, std::move(done)); }

void ScriptedStartStop::stop(Completion done) { begin(Phase::kStop, std::move(done)); }

void ScriptedStartStop::begin(Phase phase, Completion done) {
  const bool isStart = phase == Phase::kStart;
  {
    MutexLock guard(lock_);
    ++(isStart ? startCalls_ : stopCalls_);
    if (isStart ? script_.holdStart : script_.holdStop) {
      // There is one slot per phase, so a later held call takes the place of an earlier one.
      heldFor(phase) = std::move(done);
      return;
    }
  }
  run(done, isStart ? script_.startError : script_.stopError);
}

bool ScriptedStartStop::completeStart(std::optional<Error> error) {
  return runHeld(Phase::kStart, std::move(error));
}

bool ScriptedStartStop::completeStop(std::optional<Error> error) {
  return runHeld(Phase::kStop, std::move(error));
}

bool ScriptedStartStop::runHeld(Phase phase, std::optional<Error> error) {
  Completion done;
  {
    MutexLock guard(lock_);
    done = std::move(heldFor(phase));
    // A moved-from std::function has an unspecified value, so the slot is cleared explicitly for
    // the next call to find nothing held.
    heldFor(phase) = nullptr;
  }
  if (!done) return false;
  run(done, std::move(error));
  return true;
}

void ScriptedStartStop::run(const Completion& done, std::optional<Error> error) {
  {
    MutexLock guard(lock_);
    // A count rather than a flag, since a completion may run while another is still in progress.
    ++runningCompletions_;
  }
  done(std::move(error));
  MutexLock guard(lock_);
  --runningCompletions_;
}

int ScriptedStartStop::startCalls() const {
  MutexLock guard(lock_);
  return startCalls_;
}

int ScriptedStartStop::stopCalls() const {
  MutexLock guard(lock_);
  return stopCalls_;
}

bool ScriptedStartStop::released() const {
  MutexLock guard(lock_);
  return released_;
}

bool ScriptedStartStop::releasedInsideCompletion() const {
  MutexLock guard(lock_);
  return releasedInsideCompletion_;
}

void ScriptedStartStop::onReleased() {
  MutexLock guard(lock_);
  released_ = true;
  if (runningCompletions_ > 0) releasedInsideCompletion_ = true;
}

void ScriptedStartStop::dropHeldCompletions() {
  Completion start;
  Completion stop;
  {
    MutexLock guard(lock_);
    start = std::move(heldStart_);
    stop = std::move(heldStop_);
    heldStart_ = nullptr;
    heldStop_ = nullptr;
  }
  // Destroyed here, outside the lock: one may hold the last reference to the source.
}

}  // namespace sky::test
