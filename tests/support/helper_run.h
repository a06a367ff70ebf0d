#pragma once
// The built helper driven by the reference host's session, as a host drives
// it: notices answered by the policy, every message kept in a transcript.
//
//   host::SessionTranscript t;
//   auto session = startHelper(t, {"capture", id, "640", "360", "30", "1000000"});
//   ASSERT_TRUE(session);
//   ASSERT_TRUE(t.waitFor(..., 10s));
//   session->quit();
//   EXPECT_EQ(session->waitFor(2s)->text(), "exit code 0");

#include <memory>
#include <string>
#include <vector>

#include "host/helper_session.h"
#include "support/session_transcript.h"

namespace sky::test {

struct HelperRunOptions {
  const char* policy = "E";            // as NoticePolicy::parse reads it
  std::vector<std::string> extraEnv;   // "NAME=value", replacing an inherited NAME
  std::vector<std::string> removeEnv;  // names taken out of the environment
};

// `arguments` follow the program path. Null, with a test failure, when the
// helper cannot be started.
std::unique_ptr<host::HelperSession> startHelper(host::SessionTranscript& transcript,
                                                 const std::vector<std::string>& arguments,
                                                 const HelperRunOptions& options = {});

}  // namespace sky::test
