#include "faults/fault_rig.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/run_process.h"

namespace sky::test {

using namespace std::chrono_literals;

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) previous_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    setenv(name_, previous_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

namespace {

// The id of the display the `displays` job lists under `name`, or the first
// one listed when `name` is empty.
std::string displayId(const std::string& name) {
  const RunResult r = runProcess({binaryPath(), "displays"}, {.timeout = 10s});
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (name.empty() || line.ends_with(" " + name)) return line.substr(0, line.find(' '));
  }
  return "";
}

}  // namespace

FaultRig::FaultRig(FaultRigOptions options) {
  // A notice read after the helper has gone is still answered: that write
  // must fail, not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (server_.display().empty()) return;
  display_.emplace("DISPLAY", server_.display());
  if (options.ownAudioServer) {
    pulse_.emplace();
    if (!pulse_->ready()) return;
    pulseAddress_.emplace("PULSE_SERVER", pulse_->address());
  }
  if (options.painter) {
    painter_.emplace(options.fullMotion
                         ? std::vector<std::string>{painterPath(), "motion", "--fps", "60"}
                         : std::vector<std::string>{painterPath(), "box", "--fps", "30"},
                     ChildOptions::silent());
  }
  if (options.monitor) {
    if (runTool({"/usr/bin/xrandr", "--setmonitor", "HALF", "640/169x720/190+0+0", "none"}) != 0)
      return;
    monitor_ = "HALF";
  }
  for (std::string& word : options.job) {
    if (word == kFirstDisplay) word = displayId("");
    if (word == kMadeMonitor) word = displayId(monitor_);
    if (word.empty()) return;
  }
  std::vector<std::string> argv;
  if (!options.limits.empty()) {
    argv = {"/usr/bin/prlimit"};
    argv.insert(argv.end(), options.limits.begin(), options.limits.end());
    argv.emplace_back("--");
  }
  argv.push_back(binaryPath());
  argv.insert(argv.end(), options.job.begin(), options.job.end());
  std::string error;
  helper_ = host::HelperProcess::spawn(argv, error);
}

FaultRig::~FaultRig() {
  // The helper first (HelperProcess kills and reaps one still running), then
  // the painter, then the server.
  helper_.reset();
  painter_.reset();
  pulseAddress_.reset();
  pulse_.reset();
}

bool FaultRig::send(const std::string& line) { return sendBytes(line + "\n"); }

bool FaultRig::sendBytes(std::string_view bytes) {
  if (!helper_->input().valid()) return false;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(helper_->input().get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void FaultRig::answerWhileThereIsRoom() {
  // A blocking answer to a helper whose input is full would wait for it while
  // it waits for us to read: each "E\n" is one atomic write, or none.
  while (answersOwed_ > 0 && helper_->input().valid()) {
    pollfd in{helper_->input().get(), POLLOUT, 0};
    if (poll(&in, 1, 0) <= 0 || (in.revents & POLLOUT) == 0) return;
    if (!send("E")) return;
    --answersOwed_;
  }
}

bool FaultRig::readOnce(FaultClock::time_point deadline) {
  if (!reading_ || !helper_->output().valid() || reader_.failed()) return false;
  answerWhileThereIsRoom();
  pollfd fd{helper_->output().get(), POLLIN, 0};
  // With answers owed, look again soon for room to write them.
  const int wait = answersOwed_ > 0 ? std::min(pollMillisecondsUntil(deadline), 5)
                                    : pollMillisecondsUntil(deadline);
  if (poll(&fd, 1, wait) <= 0) return true;  // nothing yet
  uint8_t buffer[65536];
  const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
  if (n <= 0) {
    reader_.finish();
    helper_->output().reset();
    return false;
  }
  std::vector<host::SkfMessage> messages;
  reader_.feed({buffer, static_cast<size_t>(n)}, messages);
  const auto readAt = FaultClock::now();
  for (const host::SkfMessage& m : messages) {
    messagesAfterMark_.emplace_back(m, readAt);
    if (m.type == host::SkfType::kNotice) ++answersOwed_;
    if (m.type == host::SkfType::kInfo) {
      texts_.emplace_back(m.text());
      textsAfterMark_.emplace_back(m.text());
    }
  }
  answerWhileThereIsRoom();
  return !reader_.failed();
}

bool FaultRig::untilText(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = FaultClock::now() + timeout;
  size_t seen = 0;
  for (;;) {
    for (; seen < texts_.size(); ++seen)
      if (texts_[seen].starts_with(prefix)) return true;
    if (FaultClock::now() >= deadline || !readOnce(deadline)) return false;
  }
}

void FaultRig::readFor(std::chrono::milliseconds duration) {
  const auto deadline = FaultClock::now() + duration;
  while (FaultClock::now() < deadline && readOnce(deadline)) {
  }
}

RunEnd FaultRig::finish(std::chrono::milliseconds timeout) {
  const auto deadline = FaultClock::now() + timeout;
  RunEnd end;
  for (;;) {
    end.status = helper_->tryReap();
    end.at = FaultClock::now();
    if (end.status || end.at >= deadline) break;
    // Read while there is output; otherwise wait a little for the end.
    if (!readOnce(std::min(deadline, end.at + 10ms))) usleep(2000);
  }
  // What was written before the end is still in the pipe.
  if (end.status) {
    while (readOnce(FaultClock::now() + 100ms)) {
    }
  }
  end.textsAfterMark = textsAfterMark_;
  return end;
}

std::string FaultRig::errorOutput() {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (helper_->errors().valid() &&
         (n = ::read(helper_->errors().get(), buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

size_t procStatusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

std::vector<int> sharedMemorySegmentsCreatedBy(pid_t pid) {
  // Columns: key shmid perms size cpid lpid nattch ...
  std::ifstream table("/proc/sysvipc/shm");
  std::string header;
  std::getline(table, header);
  std::vector<int> found;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    long long key = 0, size = 0;
    int id = 0, creator = 0;
    std::string perms;
    fields >> key >> id >> perms >> size >> creator;
    if (creator == pid) found.push_back(id);
  }
  return found;
}

}  // namespace sky::test
