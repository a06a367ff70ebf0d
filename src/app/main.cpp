#include <csignal>
#include <string>
#include <vector>

#include "app/job_table.h"
#include "channel/framed_output.h"
#include "platform/linux/linux_platform.h"
#include "runtime/process_exit.h"
#include "runtime/standard_descriptors.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: none of ours may take 0, 1 or 2.
  sky::openMissingStandardDescriptors();
  // Nothing but the usage text reaches the host's standard error.
  sky::setStandardErrorAside();
  // A write to a closed pipe must fail with an error, which the framed output
  // turns into a quiet exit, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  sky::processOutput();  // outLock exists before any other thread of ours
  const std::vector<std::string> args(argv, argv + argc);

  const sky::Platform platform = sky::makeLinuxPlatform();
  const int code = sky::dispatch(args, platform);
  sky::exitAfterFlushingStdout(code);
}
