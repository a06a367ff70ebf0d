#pragma once
// What the clipboard tests under the private display share: running our jobs,
// xclip as the other application, and finding the process that serves what
// our setters put on the clipboard.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/base64_line.h"
#include "support/run_process.h"

extern char** environ;

namespace sky::test {

// Standard output of a job that must end with `exitCode`.
inline std::string runJob(const std::string& job, const std::string& input = "", int exitCode = 0) {
  RunResult r = runProcess({binaryPath(), job}, {.input = input});
  EXPECT_FALSE(r.timedOut) << job;
  EXPECT_EQ(r.exitCode, exitCode) << job;
  EXPECT_EQ(r.err, "") << job;
  return r.out;
}

// The text that cliptext prints as its one base64 line.
inline std::string clipText() {
  const std::string out = runJob("cliptext");
  if (!out.ends_with('\n')) return "<no line>";
  return decodeBase64(std::string_view(out).substr(0, out.size() - 1)).value_or("<not base64>");
}

// The paths that clipfiles prints, one base64 line each.
inline std::vector<std::string> clipFiles() {
  std::vector<std::string> paths;
  const std::string all = runJob("clipfiles");
  std::string_view out = all;
  while (!out.empty()) {
    const size_t end = out.find('\n');
    paths.push_back(decodeBase64(out.substr(0, end)).value_or("<not base64>"));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return paths;
}

inline std::string clipChange() { return runJob("clipchange"); }

inline std::string xclipPath() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/xclip";
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "xclip";
}

// xclip's reading of the clipboard as `target`.
inline std::string xclipOut(const std::string& target) {
  RunResult r = runProcess({xclipPath(), "-selection", "clipboard", "-o", "-t", target});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Waits, a bounded while, for `done`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// xclip owning the clipboard with `data` as `target`, in the foreground, so
// that the test knows its process and ends it.
class XclipOwner {
 public:
  explicit XclipOwner(const std::string& data, const std::string& target = "UTF8_STRING") {
    const std::string before = clipChange();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"xclip",  "-selection", "clipboard", "-i",
                                     "-quiet", "-t",         target};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "xclip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) throw std::runtime_error("xclip did not start");
    for (size_t done = 0; done < data.size();) {
      ssize_t n = write(fds[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
    EXPECT_TRUE(eventually([&] { return clipChange() != before; }))
        << "xclip did not take the clipboard";
  }
  ~XclipOwner() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  XclipOwner(const XclipOwner&) = delete;
  XclipOwner& operator=(const XclipOwner&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Live processes of our executable running `job`.
inline std::set<pid_t> processesOfJob(const std::string& job) {
  namespace fs = std::filesystem;
  const fs::path binary = fs::canonical(binaryPath());
  std::set<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != binary || error) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string program, word;
    std::getline(cmdline, program, '\0');
    std::getline(cmdline, word, '\0');
    std::ifstream stat(entry.path() / "stat");
    std::string statLine;
    std::getline(stat, statLine);
    const size_t close = statLine.rfind(')');
    const bool zombie = close != std::string::npos && statLine.substr(close + 2, 1) == "Z";
    if (word == job && !zombie) found.insert(std::stoi(name));
  }
  return found;
}

// Where the process's descriptors lead ("/dev/null", "socket:[...]", ...).
inline std::vector<std::string> descriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return targets;
}

}  // namespace sky::test
