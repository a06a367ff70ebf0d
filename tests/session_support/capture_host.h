#pragma once
// Drives a `capture` run of the built helper as a host does: reads its framed
// messages as they come and writes line commands.
//
//   CaptureHost host({"capture", displayId, "1280", "720", "30", "2000000"});
//   while (auto m = host.next(2s)) if (m->type == 2) host.send("E");
//   host.send("Q");
//   auto status = host.process().waitExit(2s);

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace sky::test {

struct HostMessage {
  uint8_t type = 0;
  std::string payload;
  std::chrono::steady_clock::time_point at;  // when the host had all of it
};

class CaptureHost {
 public:
  // `arguments` follow the program path; standard error goes to a file.
  explicit CaptureHost(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extraEnv = {});
  ~CaptureHost();

  // The next whole message, or no value after `timeout`, at the end of the
  // output or on a malformed stream (see error()).
  std::optional<HostMessage> next(std::chrono::milliseconds timeout);
  bool send(const std::string& line) { return process_.write(line + "\n"); }
  ChildProcess& process() { return process_; }
  const std::string& error() const { return error_; }
  // What the helper wrote on standard error so far.
  std::string standardError() const;

 private:
  std::string errorPath_;
  ChildProcess process_;
  std::string error_;
};

// The first display the `displays` job lists.
std::string firstDisplayId();

// The NAL unit types of an Annex B stream with 4-byte start codes.
std::vector<int> nalTypes(const std::string& annexB);

}  // namespace sky::test
