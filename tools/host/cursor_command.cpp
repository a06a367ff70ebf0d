/*
 * Runs the helper's cursor job and prints its cursor texts with the time since the start. The
 * texts are printed from the session's reader thread while the calling thread supervises the
 * helper and then stops it. The exit code combines how the helper ended with whether its stream
 * stayed whole.
 */
#include <cstdio>

#include "host/command_line.h"
#include "host/host_commands.h"

namespace sky::host {

const char* const kCursorHelp = R"(usage: skylantern-host cursor [options]

Starts "SkylanternCapture cursor" and prints each "CURSOR " text it sends, one a
line, after the seconds since the start. Ends when the helper ends, after the
duration, or at Ctrl-C; the helper is stopped by closing its standard input.

options:
  --helper PATH     the helper program
                    (default: SkylanternCapture beside this program, else
                    src/app/SkylanternCapture of this build tree)
  --duration SEC    stop after SEC seconds (default: when the helper ends, or Ctrl-C)

output:
  0.104 CURSOR ARROW
  2.507 CURSOR IBEAM

exit code: 0 the helper ended with exit code 0; 1 it did not, or its stream
           broke; 2 bad options, or the helper could not be started

examples:
  skylantern-host cursor
  skylantern-host cursor --duration 10 > cursors.txt
)";

namespace {

constexpr OptionDefinition kOptions[] = {{"helper", true}, {"duration", true}, {"help", false}};

}  // namespace

int runCursorCommand(std::span<const std::string> args) {
  int exitCode = kExitOk;
  const auto line = readOptionsOnly("cursor", args, kOptions, kCursorHelp, exitCode);
  if (!line) return exitCode;
  std::optional<uint64_t> durationNs;
  if (!readDuration("cursor", *line, durationNs, exitCode)) return exitCode;

  std::string error;
  catchInterrupts();
  // Taken before the helper starts, on the same clock as receivedNs, so the unsigned subtraction
  // in the callback cannot wrap. A message received 104,000,000 ns later prints as 0.104.
  const uint64_t startNs = hostNowNs();
  HelperSession::Options options{
      .argv = {line->value("helper").value_or(defaultHelperPath()), "cursor"},
      .events = {.onMessage = [&](const SkfMessage& m, uint64_t receivedNs) {
        if (m.type != SkfType::kInfo || !m.text().starts_with("CURSOR ")) return;
        const double seconds = static_cast<double>(receivedNs - startNs) / 1e9;
        // The length is passed explicitly, so the text needs no terminating null.
        std::printf("%.3f %.*s\n", seconds, static_cast<int>(m.text().size()), m.text().data());
        // Output to a file or pipe is block buffered; flushing each line lets a reader see it as
        // it happens.
        std::fflush(stdout);
      }}};
  auto session = HelperSession::start(std::move(options), error);
  if (!session) return usageError("cursor", error);

  superviseSession(*session, startNs, durationNs, nullptr);
  const ExitStatus status = stopHelper(*session, false);
  // Read after the stop, because the session publishes an exit status only once both pipes are
  // drained, and these texts are complete by then.
  const std::string streamError = session->streamError();
  const std::string errorOutput = session->errorOutput();
  if (!streamError.empty())
    std::fprintf(stderr, "skylantern-host cursor: %s\n", streamError.c_str());
  if (const std::string failure = helperFailure(status, {}, errorOutput); !failure.empty()) {
    std::fprintf(stderr, "skylantern-host cursor: %s\n", failure.c_str());
    return kExitFailed;
  }
  // A helper that ended well still counts as failed when its stream broke.
  return streamError.empty() ? kExitOk : kExitFailed;
}

}  // namespace sky::host
