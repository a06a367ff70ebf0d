// A start that cannot have its turn at the portal waits out the whole bound
// of 15 s, so it runs apart from the quick tests (label "slow").
#include <fcntl.h>
#include <sys/file.h>

#include "platform_pipewire/portal_answers_fixture.h"

namespace sky::portal_test {
namespace {

// Another start of ours that keeps the start lock past the bound: the capture
// gives up without asking the portal, and nothing is kept as its failure.
TEST_F(PortalAnswersTest, AStartThatCannotHaveItsTurnSaysThePortalIsBusy) {
  storeToken("stored");
  ASSERT_NO_FATAL_FAILURE(startPortal({.knownTokens = {"stored"}}));
  const std::string lock = (dir_ / "skylantern-portal.lock").string();
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failedCapture(), std::vector<std::string>{"ERR capture the desktop portal is busy: "
                                                      "another start of ours held it for 15 s"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
  ::close(held);
  EXPECT_EQ(portal_->record().calls, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir_ / "state/skylantern/portal-failure"));
  EXPECT_EQ(contentOf(token_), "stored\n");
}

}  // namespace
}  // namespace sky::portal_test
