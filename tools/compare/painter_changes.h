#pragma once
// The painter's "changes" mode as a child: a still screen, then single
// changes at a fixed interval, each reported once the X server has drawn it.
//
//   std::string error;
//   auto changes = runPainterChanges(painter, 50, 307, {}, [] { return stopRequested; }, error);
//   if (changes.empty()) fail(error);

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compare/change_latency.h"

namespace sky::compare {

// Every change, once the painter has exited after the last. Empty, with
// `error` set, when it cannot start, prints something else, fails, takes
// longer than its changes need plus ten seconds, or `interrupted` turns true.
// `painterOptions` follow the painter's own (e.g. "--window").
std::vector<PaintedChange> runPainterChanges(const std::string& painter, uint32_t count,
                                             uint32_t intervalMs,
                                             const std::vector<std::string>& painterOptions,
                                             const std::function<bool()>& interrupted,
                                             std::string& error);

}  // namespace sky::compare
