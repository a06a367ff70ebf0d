/*
 * Sets up X display state for tests by running outside programs and reading what they print. The
 * xrandr tool makes, deletes and lists things in short runs, judged by exit code or text. A
 * private Xvfb stays up as a child process instead, and signals sent to that child end, pause or
 * resume it.
 */
#include "session_support/x_session.h"

#include <signal.h>

#include <sstream>

#include "support/run_process.h"

namespace sky::test {

using namespace std::chrono_literals;

std::string painterPath() {
  return std::string(SKY_BINARY_DIR) + "/tools/painter/skylantern-painter";
}

std::string firstDisplayId(const std::vector<std::string>& extraEnv) {
  std::istringstream lines(runProcess({binaryPath(), "displays"}, {.extraEnv = extraEnv}).out);
  std::string id;
  lines >> id;
  return id;
}

int runTool(const std::vector<std::string>& argv) {
  return runProcess(argv, {.timeout = 10s}).exitCode;
}

ScopedMonitor::ScopedMonitor(std::string name, int x, int y, int width, int height)
    : name_(std::move(name)) {
  // Millimetres at 96 dpi; RandR wants them but nothing here reads them.
  std::ostringstream geometry;
  // 25.4 mm per inch over 96 dots is 254 / 960, and integer division drops the fraction: 960
  // pixels give 254 mm, 1080 give 285.
  geometry << width << "/" << width * 254 / 960 << "x" << height << "/" << height * 254 / 960 << "+"
           << x << "+" << y;
  made_ = runTool({"/usr/bin/xrandr", "--setmonitor", name_, geometry.str(), "none"}) == 0;
}

ScopedMonitor::~ScopedMonitor() { remove(); }

void ScopedMonitor::remove() {
  if (made_) runTool({"/usr/bin/xrandr", "--delmonitor", name_});
  // Cleared so that the destructor does not delete the monitor again after an explicit remove().
  made_ = false;
}

std::vector<uint32_t> connectedOutputXids() {
  const RunResult r = runProcess({"/usr/bin/xrandr", "--verbose"}, {.timeout = 10s});
  std::vector<uint32_t> xids;
  std::istringstream lines(r.out);
  bool connected = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      // The leading space keeps "disconnected" from matching. The indented lines that follow
      // belong to this heading.
      connected = line.find(" connected") != std::string::npos;
    } else if (const auto at = line.find("Identifier: "); connected && at != std::string::npos) {
      xids.push_back(static_cast<uint32_t>(std::stoul(line.substr(at + 12), nullptr, 16)));
    }
  }
  return xids;
}

PrivateXServer::PrivateXServer(std::vector<std::string> extraArguments) {
  std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "1",   "-screen", "0",
                                   "1280x720x24",   "-nolisten",  "tcp", "-noreset"};
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  server_.emplace(
      argv,
      ChildOptions{.input = Stream::null(), .output = Stream::pipe(), .error = Stream::null()});
  // With -displayfd 1 the server writes its number to standard output once it is ready, so this
  // line both ends the wait and names the display: "99" becomes ":99".
  if (auto number = server_->readLine(10s); number && !number->empty()) display_ = ":" + *number;
}

void PrivateXServer::kill() {
  if (server_) {
    server_->signal(SIGKILL);
    server_->waitExit(5s);
  }
}

void PrivateXServer::freeze() {
  if (server_) server_->signal(SIGSTOP);
}

void PrivateXServer::thaw() {
  if (server_) server_->signal(SIGCONT);
}

}  // namespace sky::test
