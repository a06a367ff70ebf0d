/*
 * Carries out what the commands have in common, from reading options to ending the helper. A
 * command reads its options first; a nullopt there means it is done and returns the exit code
 * already set. superviseSession then loops over the caller's tick, the stop flag, the duration and
 * a bounded wait on the helper, and reports which of them ended it. It stops nothing itself: that
 * is stopHelper's work, and helperFailure turns the resulting status into one line. The signal
 * handler and requestStop share one flag that is not cleared here, so once set it also ends a
 * later supervision on its first pass.
 */
#include "host/host_commands.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "host/text_format.h"

namespace sky::host {
namespace {

// A volatile sig_atomic_t is one of the few objects a signal handler may portably write.
volatile sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

// The stop flag is read once per pass of superviseSession, so this 100 ms ceiling limits the sleep
// between two looks at it when the next tick or the end is far off.
constexpr uint64_t kMaxTickNs = 100'000'000;

}  // namespace

int usageError(std::string_view command, const std::string& what) {
  std::fprintf(stderr, "skylantern-host %.*s: %s\n(see skylantern-host %.*s --help)\n",
               static_cast<int>(command.size()), command.data(), what.c_str(),
               static_cast<int>(command.size()), command.data());
  return kExitUsage;
}

std::optional<CommandLine> readCommandLine(std::string_view command,
                                           std::span<const std::string> args,
                                           std::span<const OptionDefinition> definitions,
                                           const char* help, int& exitCode) {
  std::string error;
  auto line = parseCommandLine(args, definitions, error);
  if (!line) {
    exitCode = usageError(command, error);
    return std::nullopt;
  }
  const auto optionsEnd = std::find(args.begin(), args.end(), "--");
  // Help is looked for after parsing, so a bad option wins over --help. The search for -h ends at
  // the first "--", because the words after it can hold a -h of their own.
  if (line->has("help") || std::find(args.begin(), optionsEnd, "-h") != optionsEnd) {
    std::fputs(help, stdout);
    exitCode = kExitOk;
    return std::nullopt;
  }
  return line;
}

std::optional<CommandLine> readOptionsOnly(std::string_view command,
                                           std::span<const std::string> args,
                                           std::span<const OptionDefinition> definitions,
                                           const char* help, int& exitCode) {
  auto line = readCommandLine(command, args, definitions, help, exitCode);
  if (line && !line->positional.empty()) {
    exitCode = usageError(command, "unexpected argument \"" + line->positional[0] + "\"");
    return std::nullopt;
  }
  return line;
}

bool readDuration(std::string_view command, const CommandLine& line,
                  std::optional<uint64_t>& durationNs, int& exitCode) {
  const auto text = line.value("duration");
  if (!text) return true;
  durationNs = parseSeconds(*text);
  if (!durationNs)
    exitCode = usageError(command, "--duration wants seconds, not \"" + *text + "\"");
  return durationNs.has_value();
}

std::string defaultHelperPath() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "SkylanternCapture";
  // Installed, the two programs sit in one folder.
  const auto sibling = self.parent_path() / "SkylanternCapture";
  if (std::filesystem::exists(sibling, error)) return sibling.string();
  // This path is returned without a check that it exists, so a missing helper shows only when it
  // is started.
  return (self.parent_path().parent_path().parent_path() / "src/app/SkylanternCapture").string();
}

void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESETHAND;  // the second Ctrl-C is not caught
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interrupted() { return gInterrupted != 0; }

void requestStop() { gInterrupted = 1; }

std::string helperFailure(const ExitStatus& status, const std::vector<std::string>& infoTexts,
                          const std::string& errorOutput) {
  if (status.exited() && status.code == 0) return "";
  std::string line = "the helper ended with " + status.text();
  // The reverse search finds the last ERR text first. Without one, the first line of errorOutput
  // serves; if it has no line feed, find gives npos and substr takes it whole.
  auto err = std::find_if(infoTexts.rbegin(), infoTexts.rend(),
                          [](const std::string& t) { return t.starts_with("ERR "); });
  std::string why = err != infoTexts.rend() ? *err : errorOutput.substr(0, errorOutput.find('\n'));
  // One line, whatever the helper sent.
  std::replace_if(
      why.begin(), why.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  if (!why.empty()) line += ": " + why;
  return line;
}

std::optional<uint64_t> parseSeconds(std::string_view text) {
  const auto value = parsePlainDecimal(text);
  // Up to a year: far beyond any capture, and well inside 64-bit nanoseconds.
  if (!value || *value > 365.0 * 24 * 3600) return std::nullopt;
  // Rounding keeps a decimal without an exact binary form from losing a nanosecond. The year
  // allowed above is about 3.2e16 ns.
  return static_cast<uint64_t>(std::llround(*value * 1e9));
}

SessionEnd superviseSession(HelperSession& session, uint64_t startNs,
                            std::optional<uint64_t> durationNs,
                            const std::function<uint64_t(uint64_t nowNs)>& onTick) {
  for (;;) {
    const uint64_t now = hostNowNs();
    // The tick first: what it has due by the end still goes out before it.
    uint64_t wake = std::min(onTick ? onTick(now) : now + kMaxTickNs, now + kMaxTickNs);
    if (interrupted()) return SessionEnd::kInterrupted;
    if (durationNs && now - startNs >= *durationNs) return SessionEnd::kDurationOver;
    // The last sleep is cut to the time left: with 40 ms to go, a tick that asks for 100 ms gets
    // 40.
    if (durationNs) wake = std::min(wake, startNs + *durationNs);
    // A tick may name a moment already past. The subtraction is unsigned, so that case becomes 0
    // instead of wrapping to a huge wait, and the loop comes round at once.
    const uint64_t waitNs = wake > now ? wake - now : 0;
    // Whole milliseconds, rounded up, so a deadline is never woken early.
    if (session.waitFor(std::chrono::milliseconds((waitNs + 999'999) / 1'000'000))) {
      return SessionEnd::kHelperEnded;
    }
  }
}

// Each step leaves the helper less choice, and a status found at one step skips the rest. At worst
// the kill comes after about 5 s: 3 s after Q and 2 s after its input closes. When Q is not asked
// for or quit() fails, the 3 s are skipped.
ExitStatus stopHelper(HelperSession& session, bool quitFirst) {
  using namespace std::chrono_literals;
  // A zero wait just asks whether the helper has ended already, so no Q goes to one that is gone.
  if (auto status = session.waitFor(0ms)) return *status;
  if (quitFirst && session.quit()) {
    if (auto status = session.waitFor(3s)) return *status;
  }
  session.closeInput();
  if (auto status = session.waitFor(2s)) return *status;
  session.signal(SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait has no time limit.
  return session.wait();
}

}  // namespace sky::host
