#pragma once
// The commands of skylantern-host and what they share: where the helper is,
// Ctrl-C, and running a session until it should end.
//
//   return runCaptureCommand(std::span(args).subspan(2));

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_line.h"
#include "host/helper_session.h"

namespace sky::host {

int runCaptureCommand(std::span<const std::string> args);
int runCursorCommand(std::span<const std::string> args);
int runDumpCommand(std::span<const std::string> args);
int runProbeCommand(std::span<const std::string> args);

extern const char* const kCaptureHelp;
extern const char* const kCursorHelp;
extern const char* const kDumpHelp;
extern const char* const kProbeHelp;

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the helper or its stream failed
inline constexpr int kExitUsage = 2;   // bad options; a file or the helper could not be opened

// Prints "skylantern-host <command>: <what>" and the pointer to --help on
// standard error; returns kExitUsage.
int usageError(std::string_view command, const std::string& what);

// The options of `command`. nullopt when the command is done already, with
// `exitCode` set: its help was printed (0; --help, or -h before any "--"),
// or the options were bad (2, the reason on standard error).
std::optional<CommandLine> readCommandLine(std::string_view command,
                                           std::span<const std::string> args,
                                           std::span<const OptionDefinition> definitions,
                                           const char* help, int& exitCode);

// The same, for a command that takes options only: a positional word is a bad
// option.
std::optional<CommandLine> readOptionsOnly(std::string_view command,
                                           std::span<const std::string> args,
                                           std::span<const OptionDefinition> definitions,
                                           const char* help, int& exitCode);

// --duration in nanoseconds, absent when not given. False, with the reason
// printed and `exitCode` set, when it is not a number of seconds.
bool readDuration(std::string_view command, const CommandLine& line,
                  std::optional<uint64_t>& durationNs, int& exitCode);

// SkylanternCapture beside this program when there is one (an installed
// pair), else that of the build tree this program belongs to:
// <build>/src/app/SkylanternCapture, from <build>/tools/host/skylantern-host.
std::string defaultHelperPath();

// SIGINT and SIGTERM, once, become a request to stop in order (a second one
// ends the host at once).
void catchInterrupts();
bool interrupted();
// The same request from the host itself (the reader of its output went away).
void requestStop();

// What went wrong with the helper, as one line for standard error, or empty
// when it ended with exit code 0: its exit code or signal, the last "ERR "
// text it sent, else the first line it wrote on its standard error.
//   "the helper ended with exit code 2: ERR capture display not found"
std::string helperFailure(const ExitStatus& status, const std::vector<std::string>& infoTexts,
                          const std::string& errorOutput);

// A whole number of nanoseconds from a plain decimal number of seconds.
std::optional<uint64_t> parseSeconds(std::string_view text);

enum class SessionEnd { kHelperEnded, kDurationOver, kInterrupted };

// Returns when the helper has ended, `durationNs` has passed since `startNs`,
// or the user interrupted. `onTick` runs on the calling thread at least every
// 100 ms and returns when it wants to run next.
SessionEnd superviseSession(HelperSession& session, uint64_t startNs,
                            std::optional<uint64_t> durationNs,
                            const std::function<uint64_t(uint64_t nowNs)>& onTick);

// Ends a helper that is still running: Q first when asked (the helper then
// stops within about a second), else or then the end of its input, and a
// kill as the last resort.
ExitStatus stopHelper(HelperSession& session, bool quitFirst);

}  // namespace sky::host
