/*
 * One switch gives each outcome its text prefix and optional exit code, and both the reporting
 * path and the bare exit-code lookup read it, so the two cannot disagree.
 */
#include "channel/run_outcome.h"

#include <string>

namespace sky {

RunOutcomeRow rowOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kEnded:
      return {"", 0};
    case RunOutcome::kStartRefused:
      return {"ERR noperm ", 2};
    case RunOutcome::kStartFailed:
      return {"ERR capture ", 2};
    case RunOutcome::kStopped:
      return {"ERR stopped ", 3};
    case RunOutcome::kNoEncoder:
      return {"ERR encoder ", 4};
    case RunOutcome::kFrameNotEncoded:
      return {"ERR encode ", std::nullopt};
  }
  return {"", 0};
}

// An outcome without a code, such as kFrameNotEncoded, gives 0 here just as kEnded does, so the
// result alone does not tell them apart.
int exitCodeOf(RunOutcome outcome) { return rowOf(outcome).exitCode.value_or(0); }

void report(FramedOutput& output, const ExitFn& exit, RunOutcome outcome, const Error& error) {
  const RunOutcomeRow row = rowOf(outcome);
  // The text goes out first, since `exit` may not return.
  if (!row.prefix.empty()) output.info(std::string(row.prefix) + error.text());
  if (row.exitCode) exit(*row.exitCode);
}

RunOutcome startOutcomeOf(const Error& error, const std::function<bool()>& mayRecordScreen) {
  switch (error.kind()) {
    case ErrorKind::kNotPermitted:
      return RunOutcome::kStartRefused;
    case ErrorKind::kUnavailable:
    case ErrorKind::kRetryLater:
      return RunOutcome::kStartFailed;
    case ErrorKind::kFailed:
      break;
  }
  // An empty function counts as permission, so the outcome is then kStartFailed.
  return !mayRecordScreen || mayRecordScreen() ? RunOutcome::kStartFailed
                                               : RunOutcome::kStartRefused;
}

}  // namespace sky
