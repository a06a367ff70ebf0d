#include "fakes/scripted_start_stop.h"

namespace sky::test {

void ScriptedStartStop::start(Completion done) {
  begin(std::move(done), startCalls_, script_.holdStart, heldStart_, script_.startError);
}

void ScriptedStartStop::stop(Completion done) {
  begin(std::move(done), stopCalls_, script_.holdStop, heldStop_, script_.stopError);
}

void ScriptedStartStop::begin(Completion done, int& calls, bool hold, Completion& held,
                              const std::optional<Error>& answer) {
  {
    std::lock_guard guard(lock_);
    ++calls;
    if (hold) {
      held = std::move(done);
      return;
    }
  }
  run(done, answer);
}

bool ScriptedStartStop::completeStart(std::optional<Error> error) {
  return runHeld(heldStart_, std::move(error));
}

bool ScriptedStartStop::completeStop(std::optional<Error> error) {
  return runHeld(heldStop_, std::move(error));
}

bool ScriptedStartStop::runHeld(Completion& held, std::optional<Error> error) {
  Completion done;
  {
    std::lock_guard guard(lock_);
    done = std::move(held);
    held = nullptr;
  }
  if (!done) return false;
  run(done, std::move(error));
  return true;
}

void ScriptedStartStop::run(const Completion& done, std::optional<Error> error) {
  {
    std::lock_guard guard(lock_);
    ++runningCompletions_;
  }
  done(std::move(error));
  std::lock_guard guard(lock_);
  --runningCompletions_;
}

int ScriptedStartStop::startCalls() const {
  std::lock_guard guard(lock_);
  return startCalls_;
}

int ScriptedStartStop::stopCalls() const {
  std::lock_guard guard(lock_);
  return stopCalls_;
}

bool ScriptedStartStop::released() const {
  std::lock_guard guard(lock_);
  return released_;
}

bool ScriptedStartStop::releasedInsideCompletion() const {
  std::lock_guard guard(lock_);
  return releasedInsideCompletion_;
}

void ScriptedStartStop::onReleased() {
  std::lock_guard guard(lock_);
  released_ = true;
  if (runningCompletions_ > 0) releasedInsideCompletion_ = true;
}

void ScriptedStartStop::dropHeldCompletions() {
  Completion start;
  Completion stop;
  {
    std::lock_guard guard(lock_);
    start = std::move(heldStart_);
    stop = std::move(heldStop_);
    heldStart_ = nullptr;
    heldStop_ = nullptr;
  }
  // Destroyed here, outside the lock: one may hold the last reference to the source.
}

}  // namespace sky::test
