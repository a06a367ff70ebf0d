#pragma once
// Every way a capture run ends or tells the host of a failure, with the text's
// prefix and the exit code, in one table (run_outcome.cpp):
//
//   report(output, exit, RunOutcome::kStopped, error);   // "ERR stopped <text>", exit 3
//   exit(exitCodeOf(RunOutcome::kEnded));                // 0, nothing said
//
// A prefix is the host's to match on and a code its to read; both are part of
// the protocol the host was written against.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "channel/framed_output.h"
#include "runtime/process_exit.h"

namespace sky {

enum class RunOutcome : uint8_t {
  kEnded,            // Q, the end of input, a host that went away
  kStartRefused,     // the start failed and the screen may not be read
  kStartFailed,      // the start failed though it may, or where asking cannot help
  kStopped,          // the running capture broke
  kNoEncoder,        // no H.264 encoder could be made, before anything else
  kFrameNotEncoded,  // one frame was refused; the run goes on
};

struct RunOutcomeRow {
  std::string_view prefix;      // empty: the host is told nothing
  std::optional<int> exitCode;  // none: the run goes on
};

RunOutcomeRow rowOf(RunOutcome outcome);

// The exit code of an outcome that ends the run.
int exitCodeOf(RunOutcome outcome);

// Writes the row's prefix and the error's text, then ends the run if the row
// says so (`exit` may return in tests).
void report(FramedOutput& output, const ExitFn& exit, RunOutcome outcome, const Error& error);

// How a start that failed with `error` ends: refused when the error says the
// permission was not given, failed when it says asking cannot help, and
// otherwise as `mayRecordScreen` answers, asked only then.
RunOutcome startOutcomeOf(const Error& error, const std::function<bool()>& mayRecordScreen);

}  // namespace sky
