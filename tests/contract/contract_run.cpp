/*
 * Runs the helper binary as a child process and turns its output into a list of messages stamped
 * with their time of reading. Each reading loop lets the child gather bytes, then take() passes
 * them through the stream reader and records what is complete. exitAfter() comes last in a run: it
 * drains the output before it waits for the exit code.
 */
#include "contract/contract_run.h"

#include <time.h>

#include <span>

#include "support/run_process.h"

namespace sky::test {

size_t countOf(const Messages& messages, host::SkfType type) {
  size_t n = 0;
  for (const auto& m : messages) n += m.message.type == type;
  return n;
}

std::vector<uint64_t> timesOf(const Messages& messages, host::SkfType type, uint64_t fromNs) {
  std::vector<uint64_t> times;
  for (const auto& m : messages)
    if (m.message.type == type && m.atNs >= fromNs) times.push_back(m.atNs);
  return times;
}

// The clock of the `atNs` stamps, so the two can be subtracted. 2 s and 5 ns give 2'000'000'005.
uint64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

namespace {
std::vector<std::string> withProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{binaryPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}
}  // namespace

ContractRun::ContractRun(const std::vector<std::string>& arguments,
                         std::vector<std::string> extraEnv)
    : child_(withProgram(arguments),
             ChildOptions{.extraEnv = std::move(extraEnv), .stopGrace = std::chrono::seconds(2)}) {}

void ContractRun::take(const OnMessage& onMessage) {
  std::string& bytes = child_.output();
  std::vector<host::SkfMessage> complete;
  reader_.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), complete);
  // Emptied so that no byte is fed twice; the start of an unfinished message lives on in reader_.
  bytes.clear();
  // One stamp for the whole batch: messages completed by the same read are 0 ns apart.
  const uint64_t now = monotonicNs();
  for (auto& m : complete) {
    messages_.push_back({std::move(m), now});
    if (onMessage) onMessage(messages_.back());
  }
}

void ContractRun::readFor(std::chrono::milliseconds duration, const OnMessage& onMessage) {
  readUntil([](const Messages&) { return false; }, duration, onMessage);
}

bool ContractRun::readUntil(const std::function<bool(const Messages&)>& done,
                            std::chrono::milliseconds timeout, const OnMessage& onMessage) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done(messages_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Short slices have `done` asked again about every 20 ms; with 7 ms left the wait is 7 ms.
    const bool open = child_.readSome(std::min(left, std::chrono::milliseconds(20)));
    take(onMessage);
    // The last read may have brought the awaited message, so `done` decides once more.
    if (!open) return done(messages_);
  }
  return true;
}

std::optional<int> ContractRun::exitAfter(const std::string& bytes,
                                          std::chrono::milliseconds timeout) {
  if (!bytes.empty()) child_.write(bytes);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline &&
         child_.readSome(std::chrono::milliseconds(20))) {
    take({});
  }
  // The loop leaves without taking what its last readSome() brought.
  take({});
  // Only once the output has ended is a partial message an error; after a timeout the rest may
  // still come.
  if (!child_.readSome(std::chrono::milliseconds(0))) reader_.finish();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto status = child_.waitExit(std::max(left, std::chrono::milliseconds(1)));
  // A negative exit code also counts as none.
  if (!status || status->exitCode < 0) return std::nullopt;
  return status->exitCode;
}

std::vector<std::string> ContractRun::texts() const {
  std::vector<std::string> out;
  for (const auto& m : messages_)
    if (m.message.type == host::SkfType::kInfo) out.emplace_back(m.message.text());
  return out;
}

}  // namespace sky::test
