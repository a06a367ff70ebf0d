/*
 * Runs the helper's own probe as a child and passes on what it prints. runProbeCommand spawns the
 * child and closes its input, collect drains both of its output pipes until they end or the time
 * is up, and the child is then reaped. Standard output is copied through whether or not the run
 * succeeded, and a failure adds one line on standard error.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "host/command_line.h"
#include "host/helper_process.h"
#include "host/helper_session.h"
#include "host/host_commands.h"

namespace sky::host {

const char* const kProbeHelp = R"help(usage: skylantern-host probe [options]

Runs "SkylanternCapture probe" and prints what it finds, one "key: value" line
each: the screen backend a capture would use and why, the displays, the
screen-recording permission, whether the H.264 encoder opens at the first
display's size, the audio server and its default sink, the cursor source, the
clipboard's owner, IBus and its engines, the file manager. A service that is
missing, or that does not answer within 5 s, reads "none (why)". The first
thing to run when a capture fails.

options:
  --helper PATH     the helper program
                    (default: SkylanternCapture beside this program, else
                    src/app/SkylanternCapture of this build tree)

exit code: 0 the helper ended with exit code 0; 1 it did not (why, in one
           line on standard error); 2 bad options, or the helper could not be
           started

examples:
  skylantern-host probe
  skylantern-host probe --helper /usr/bin/SkylanternCapture | grep '^display:'
)help";

namespace {

constexpr OptionDefinition kOptions[] = {{"helper", true}, {"help", false}};

// The probe bounds each of its questions at 5 s and asks them at once; well
// past that, a helper that is still running is stuck.
constexpr auto kHelperBound = std::chrono::seconds(20);

// What the helper wrote, kept apart by pipe. When timedOut is set, the texts hold what had come by
// then and the helper may still be running.
struct Collected {
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Both pipes to their end, or to the bound.
Collected collect(HelperProcess& child) {
  Collected got;
  // One deadline covers the whole collection, so a helper that keeps trickling output does not
  // extend it.
  const uint64_t deadline =
      hostNowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kHelperBound).count();
  // Both pipes are read in one loop: draining one to its end first could leave the helper blocked
  // on the other once that pipe is full, and neither would end.
  UniqueFd* fds[] = {&child.output(), &child.errors()};
  std::string* into[] = {&got.out, &got.err};
  char buffer[4096];
  while (fds[0]->valid() || fds[1]->valid()) {
    const uint64_t now = hostNowNs();
    if (now >= deadline) {
      got.timedOut = true;
      break;
    }
    pollfd polled[2];
    nfds_t count = 0;
    // Maps a place in polled back to its pipe. When standard output has ended, polled[0] is
    // standard error and which[0] is 1.
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i]->valid()) continue;
      polled[count] = {.fd = fds[i]->get(), .events = POLLIN, .revents = 0};
      which[count++] = i;
    }
    // The division cuts off, so the 1 added keeps the last fraction of a millisecond from becoming
    // a run of zero waits.
    const int ready = ::poll(polled, count, static_cast<int>((deadline - now) / 1'000'000 + 1));
    if (ready < 0 && errno == EINTR) continue;
    for (nfds_t k = 0; ready > 0 && k < count; ++k) {
      // Any event leads to a read, a hang-up included, since that is how the end of a pipe shows
      // itself.
      if (!polled[k].revents) continue;
      const int i = which[k];
      const ssize_t n = ::read(fds[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<size_t>(n));
      } else if (!(n < 0 && errno == EINTR)) {
        // End of file or a real read error closes this pipe, which takes it out of the next poll;
        // the loop ends when both are closed. An interrupted read is tried again.
        fds[i]->reset();
      }
    }
  }
  return got;
}

}  // namespace

int runProbeCommand(std::span<const std::string> args) {
  int exitCode = kExitOk;
  const auto line = readOptionsOnly("probe", args, kOptions, kProbeHelp, exitCode);
  if (!line) return exitCode;
  std::string error;
  auto child =
      HelperProcess::spawn({line->value("helper").value_or(defaultHelperPath()), "probe"}, error);
  if (!child) return usageError("probe", error);
  child->input().reset();  // it reads nothing

  const Collected got = collect(*child);
  // The kill has to come before reap, which would otherwise wait for a helper that is stuck.
  if (got.timedOut) child->signal(SIGKILL);
  const ExitStatus status = child->reap();
  std::fputs(got.out.c_str(), stdout);
  // Flushed so that the probe's lines come before the failure line when both streams go to one
  // place.
  std::fflush(stdout);
  // After a timeout the status would show the kill sent above, so the time limit is named as the
  // reason instead.
  std::string failure =
      got.timedOut ? "the helper did not end within " + std::to_string(kHelperBound.count()) + " s"
                   : helperFailure(status, {}, got.err);
  if (failure.empty() && !got.err.empty()) {
    failure = "the helper wrote on standard error: " + got.err.substr(0, got.err.find('\n'));
  }
  if (failure.empty()) return kExitOk;
  std::fprintf(stderr, "skylantern-host probe: %s\n", failure.c_str());
  return kExitFailed;
}

}  // namespace sky::host
