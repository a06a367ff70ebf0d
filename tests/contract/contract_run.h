#pragma once
// One run of the built helper driven by hand, for the protocol page's rules:
// the test decides what to write and when, and whether to read at all.
//
//   ContractRun run({"capture", id, "640", "360", "30", "1000000"});
//   run.readUntil([](const auto& m) { return countOf(m, SkfType::kNotice) > 0; }, 10s);
//   run.send("E\nE\n");                    // one write, as a host may
//   run.readFor(1s);
//   EXPECT_EQ(run.exitAfter("Q\n", 2s), 0);
//
// Every message keeps the moment its last byte was read (CLOCK_MONOTONIC).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/skf_message.h"
#include "host/skf_stream_reader.h"
#include "support/child_process.h"

namespace sky::test {

struct TimedMessage {
  host::SkfMessage message;
  uint64_t atNs = 0;
};
using Messages = std::vector<TimedMessage>;

size_t countOf(const Messages& messages, host::SkfType type);
// The moments of the messages of one type at or after `fromNs`.
std::vector<uint64_t> timesOf(const Messages& messages, host::SkfType type, uint64_t fromNs = 0);
uint64_t monotonicNs();

class ContractRun {
 public:
  using OnMessage = std::function<void(const TimedMessage&)>;

  explicit ContractRun(const std::vector<std::string>& arguments,
                       std::vector<std::string> extraEnv = {});

  bool send(const std::string& bytes) { return child_.write(bytes); }
  // Each message read is recorded, then handed to `onMessage` (which may send).
  void readFor(std::chrono::milliseconds duration, const OnMessage& onMessage = {});
  bool readUntil(const std::function<bool(const Messages&)>& done,
                 std::chrono::milliseconds timeout, const OnMessage& onMessage = {});
  // Writes `bytes` (nothing when empty), reads to the end of the output and
  // waits for the exit; its code, none when it did not end within `timeout`.
  std::optional<int> exitAfter(const std::string& bytes, std::chrono::milliseconds timeout);

  const Messages& messages() const { return messages_; }
  std::vector<std::string> texts() const;
  // The stream's framing error, empty while it is whole; once the output has
  // ended, also a message cut short.
  const std::string& streamError() const { return reader_.error(); }
  ChildProcess& child() { return child_; }

 private:
  void take(const OnMessage& onMessage);

  ChildProcess child_;
  host::SkfStreamReader reader_;
  Messages messages_;
};

}  // namespace sky::test
