/*
 * Plays the host of a capture run: it starts the helper with pipes, cuts its output into framed
 * messages and keeps its standard error in a temporary file. next() works directly on the output
 * buffer of process_, taking a frame off the front when it is complete. A malformed frame sets
 * error_, after which next() returns no value at once.
 */
#include "session_support/capture_host.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_process.h"

namespace sky::test {
namespace {

// The pid separates test processes running at once, and the serial separates calls within one.
std::string temporaryPath(const char* what) {
  static int serial = 0;
  return (std::filesystem::temp_directory_path() /
          (std::string("sky-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++)))
      .string();
}

// ThreadSanitizer pauses a second in every exit by default; the tests time
// the helper's exits, not the sanitizer's.
std::vector<std::string> withoutExitPause(std::vector<std::string> env) {
  const char* inherited = std::getenv("TSAN_OPTIONS");
  // Inherited options are kept in front: "halt_on_error=1" becomes
  // "halt_on_error=1:atexit_sleep_ms=0".
  env.push_back(std::string("TSAN_OPTIONS=") + (inherited ? inherited : "") + ":atexit_sleep_ms=0");
  return env;
}

std::vector<std::string> withProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {binaryPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace

// errorPath_ must be declared before process_, as members are built in that order and the child's
// error stream needs the path.
CaptureHost::CaptureHost(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnv)
    : errorPath_(temporaryPath("stderr")),
      process_(withProgram(arguments), ChildOptions{.input = Stream::pipe(),
                                                    .output = Stream::pipe(),
                                                    .error = Stream::truncate(errorPath_),
                                                    .extraEnv = withoutExitPause(extraEnv)}) {}

CaptureHost::~CaptureHost() { std::filesystem::remove(errorPath_); }

std::optional<HostMessage> CaptureHost::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string& out = process_.output();
  while (error_.empty()) {
    // A frame starts with 9 bytes: four of magic, one of type and four of payload length, highest
    // byte first. Length bytes 0, 0, 1, 2 mean 258, so that frame takes 267 bytes.
    if (out.size() >= 9) {
      if (out.compare(0, 4, "SKF1") != 0) {
        error_ = "bad magic";
        break;
      }
      const auto byte = [&](size_t i) { return static_cast<uint8_t>(out[i]); };
      const uint32_t length = (uint32_t{byte(5)} << 24) | (uint32_t{byte(6)} << 16) |
                              (uint32_t{byte(7)} << 8) | uint32_t{byte(8)};
      if (byte(4) < 1 || byte(4) > 4) {
        error_ = "unknown type " + std::to_string(byte(4));
        break;
      }
      // A partial payload stays in the buffer, and the header is parsed again after the next read.
      if (out.size() >= 9 + size_t{length}) {
        HostMessage m{byte(4), out.substr(9, length), std::chrono::steady_clock::now()};
        out.erase(0, 9 + size_t{length});
        return m;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // At the end of the output an empty buffer is a normal finish; leftover bytes mean a message
    // was cut off.
    if (!process_.readSome(left)) {
      if (!out.empty()) error_ = "the output ends inside a message";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string CaptureHost::standardError() const {
  std::ifstream in(errorPath_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Takes the first word of the listing, or an empty string when nothing is printed.
std::string firstDisplayId() {
  std::istringstream lines(runProcess({binaryPath(), "displays"}).out);
  std::string id;
  lines >> id;
  return id;
}

std::vector<int> nalTypes(const std::string& annexB) {
  std::vector<int> types;
  // The length 4 is needed because the literal starts with a zero byte and would otherwise make an
  // empty string.
  for (size_t at = annexB.find(std::string("\0\0\0\1", 4)); at != std::string::npos;
       at = annexB.find(std::string("\0\0\0\1", 4), at + 4)) {
    // The type is the low five bits of the byte after the start code: 0x65 gives 5. A start code
    // at the very end adds nothing.
    if (at + 4 < annexB.size()) types.push_back(static_cast<uint8_t>(annexB[at + 4]) & 0x1f);
  }
  return types;
}

}  // namespace sky::test
