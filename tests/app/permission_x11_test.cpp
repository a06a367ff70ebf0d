// Runs under the private X display of the test session.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/run_process.h"

namespace sky {
namespace {

TEST(PermissionX11Test, GrantedWhenTheDisplayCanBeRead) {
  // Stops here when there is no session, so that the failure names its cause instead of showing up
  // as an unexpected DENIED.
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  for (const char* job : {"permission-status", "permission-request"}) {
    SCOPED_TRACE(job);
    auto r = test::runProcess({test::binaryPath(), job});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "GRANTED\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(PermissionX11Test, DeniedWhenTheDisplayDoesNotExist) {
  // The inherited DISPLAY is taken out as well, so that the session's real display cannot answer
  // in place of :9876.
  auto r = test::runProcess({test::binaryPath(), "permission-status"},
                            {.extraEnv = {"DISPLAY=:9876"}, .removeEnv = {"DISPLAY"}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "DENIED\n");
}

}  // namespace
}  // namespace sky
