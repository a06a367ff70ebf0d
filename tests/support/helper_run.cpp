#include "support/helper_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process_spawn.h"
#include "support/run_process.h"

namespace sky::test {

std::unique_ptr<host::HelperSession> startHelper(host::SessionTranscript& transcript,
                                                 const std::vector<std::string>& arguments,
                                                 const HelperRunOptions& options) {
  std::vector<std::string> argv = {binaryPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // ThreadSanitizer pauses a second in every exit by default; the tests time
  // the helper's exits, not the sanitizer's. The helper ends every run by a
  // process exit with its threads where they are: a stream thread that has
  // just finished is not joined, which the sanitizer would call a leak.
  std::vector<std::string> extra = options.extraEnv;
  const char* inherited = std::getenv("TSAN_OPTIONS");
  extra.push_back(std::string("TSAN_OPTIONS=") + (inherited ? inherited : "") +
                  ":atexit_sleep_ms=0:report_thread_leaks=0");

  auto policy = host::NoticePolicy::parse(options.policy);
  if (!policy) {
    ADD_FAILURE() << "no notice policy " << options.policy;
    return nullptr;
  }
  std::string error;
  auto session =
      host::HelperSession::start({.argv = argv,
                                  .policy = *policy,
                                  .events = transcript.events(),
                                  .environment = childEnvironment(extra, options.removeEnv)},
                                 error);
  if (!session) ADD_FAILURE() << error;
  return session;
}

}  // namespace sky::test
