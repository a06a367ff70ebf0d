#pragma once
// The `probe` job: what this session offers the other jobs, one line each,
// for a person finding out why a capture fails. Exit code 0 always.
//
//   ProbeFacts facts = gatherProbeFacts(platform, kProbeBound);
//   std::fputs(formatProbeReport(facts).c_str(), stdout);

#include <chrono>

#include "app/probe_report.h"
#include "services/platform.h"

namespace sky {

// How long the job waits for any one service; what has not answered by then
// is reported so and left behind (the job's exit ends it).
inline constexpr std::chrono::milliseconds kProbeBound{5000};

// Asks every service at once, each on a thread of its own; the encoder is
// tried once the displays have answered (or the bound passed), with a bound
// of its own.
ProbeFacts gatherProbeFacts(const Platform& platform, std::chrono::milliseconds bound);

}  // namespace sky
