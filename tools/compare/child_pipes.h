#pragma once
// Reads a child's standard output and standard error until both end, handing
// over each chunk as read() returns it.
//
//   readChildPipes(child->output(), child->errors(),
//                  {.onOutput = [&](auto bytes, uint64_t nowNs) { ...; return true; },
//                   .onErrors = [&](auto bytes) { ... }},
//                  deadlineNs, [] { return false; });
//
// A pipe is closed (reset) at its end, or when onOutput returns false; the
// child then sees a closed pipe at its next write.

#include <cstdint>
#include <functional>
#include <span>

#include "host/helper_process.h"

namespace sky::compare {

struct ChildPipeReaders {
  // `nowNs`: CLOCK_MONOTONIC when the read returned. False: read no more of it.
  std::function<bool(std::span<const uint8_t> bytes, uint64_t nowNs)> onOutput;
  std::function<void(std::span<const uint8_t> bytes)> onErrors;
};

// True once both pipes have ended; false when `deadlineNs` passed or
// `stopped` returned true first (looked at least every 100 ms).
bool readChildPipes(host::UniqueFd& output, host::UniqueFd& errors, const ChildPipeReaders& readers,
                    uint64_t deadlineNs, const std::function<bool()>& stopped);

}  // namespace sky::compare
