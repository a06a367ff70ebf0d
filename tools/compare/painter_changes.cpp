/*
 * Runs the painter as a child process and turns each line it prints into a PaintedChange. Output
 * arrives in chunks that need not match lines, so text collects in a buffer and is parsed whenever
 * a newline completes a line. The list is returned once the pipes have ended, the child has been
 * reaped, its exit code is 0 and the number of changes equals the requested count. Failures set
 * the error text and return an empty list, dropping changes already parsed.
 */
#include "compare/painter_changes.h"

#include <string_view>

#include "compare/child_pipes.h"
#include "host/helper_process.h"
#include "host/helper_session.h"

namespace sky::compare {
namespace {

constexpr uint64_t kGraceNs = 10'000'000'000;

}  // namespace

std::vector<PaintedChange> runPainterChanges(const std::string& painter, uint32_t count,
                                             uint32_t intervalMs,
                                             const std::vector<std::string>& painterOptions,
                                             const std::function<bool()>& interrupted,
                                             std::string& error) {
  std::vector<std::string> argv = {painter,         "changes",
                                   "--interval-ms", std::to_string(intervalMs),
                                   "--count",       std::to_string(count)};
  argv.insert(argv.end(), painterOptions.begin(), painterOptions.end());
  // Killed and reaped by its destructor on every early return.
  auto child = host::HelperProcess::spawn(argv, error);
  if (!child) return {};
  // Widening count first makes the product 64-bit, so large counts do not wrap in 32 bits. For 50
  // changes at 307 ms this allows 15.35 s plus the 10 s grace.
  const uint64_t deadline = host::hostNowNs() + uint64_t{count} * intervalMs * 1'000'000 + kGraceNs;
  std::vector<PaintedChange> changes;
  std::string pending;
  std::string badLine;
  const bool ended = readChildPipes(
      child->output(), child->errors(),
      {.onOutput =
           [&](std::span<const uint8_t> bytes, uint64_t) {
             pending.append(bytes.begin(), bytes.end());
             // One chunk may complete several lines or none; an unfinished tail stays in pending
             // for the next chunk.
             for (size_t eol; (eol = pending.find('\n')) != std::string::npos;
                  pending.erase(0, eol + 1)) {
               const auto change = parsePaintedChange(std::string_view(pending).substr(0, eol));
               if (!change) {
                 badLine = pending.substr(0, eol);
                 return false;
               }
               changes.push_back(*change);
             }
             return true;
           }},
      deadline, [&] { return interrupted() || !badLine.empty(); });
  // Tested before the other outcomes because a bad line also makes the stop predicate above true,
  // and would otherwise be reported as a timeout.
  if (!badLine.empty()) {
    error = "the painter printed \"" + badLine + "\", not a change";
    return {};
  }
  if (!ended) {
    error = interrupted() ? "interrupted" : "the painter did not finish its changes in time";
    return {};
  }
  const host::ExitStatus status = child->reap();
  if (!status.exited() || status.code != 0 || changes.size() != count) {
    error = "the painter ended with " + status.text() + " after " + std::to_string(changes.size()) +
            " of " + std::to_string(count) + " changes";
    return {};
  }
  return changes;
}

}  // namespace sky::compare
