/*
 * Holds the program's run outcomes and encoder status texts to what docs/PROTOCOL.md tells hosts,
 * and checks how a failed start is classed. The page is read afresh as plain text and its ERR rows
 * become a map from prefix to last column, which the outcome table is compared with in both
 * directions. A changed prefix, exit code or status text therefore has to change in the page as
 * well. The start test needs no page: it passes a callback that records whether the permission was
 * asked for.
 */
#include "channel/run_outcome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace sky {
namespace {

std::string protocolPage() {
  // A page that cannot be opened gives an empty string, which the first test catches by its check
  // for ERR rows.
  std::ifstream in(std::string(SKY_SOURCE_DIR) + "/docs/PROTOCOL.md");
  std::stringstream page;
  page << in.rdbuf();
  return page.str();
}

// The page's table of info texts: each prefix and what follows it
// ("exit code N", or "the run goes on").
std::map<std::string, std::string> documentedPrefixes(const std::string& page) {
  std::map<std::string, std::string> rows;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `ERR ")) continue;
    // The prefix starts at index 3, after the bar, the space and the backquote.
    const size_t end = line.find('`', 3);
    const std::string prefix = line.substr(3, end - 3);
    // The last " | " opens the last column, so the value keeps the row's closing " |": "exit code
    // 2 |" for example. That is why the tests compare only its start.
    rows[prefix] = line.substr(line.rfind(" | ") + 3);
  }
  return rows;
}

TEST(RunOutcomeTest, ThePrefixesAndExitCodesAreThoseThePageGivesHosts) {
  const std::map<std::string, std::string> documented = documentedPrefixes(protocolPage());
  ASSERT_FALSE(documented.empty()) << "no ERR rows in docs/PROTOCOL.md";
  size_t reported = 0;
  for (RunOutcome outcome :
       {RunOutcome::kEnded, RunOutcome::kStartRefused, RunOutcome::kStartFailed,
        RunOutcome::kStopped, RunOutcome::kNoEncoder, RunOutcome::kFrameNotEncoded}) {
    const RunOutcomeRow row = rowOf(outcome);
    if (row.prefix.empty()) {
      EXPECT_EQ(row.exitCode, 0) << "an outcome that tells nothing is an orderly end";
      continue;
    }
    ++reported;
    SCOPED_TRACE(std::string(row.prefix));
    auto found = documented.find(std::string(row.prefix));
    ASSERT_NE(found, documented.end());
    if (row.exitCode) {
      EXPECT_TRUE(found->second.starts_with("exit code " + std::to_string(*row.exitCode)))
          << found->second;
    } else {
      EXPECT_TRUE(found->second.starts_with("the run goes on")) << found->second;
    }
  }
  // Each reported prefix was found on the page, so a larger page count means a row that no outcome
  // here produces.
  EXPECT_EQ(reported, documented.size()) << "the page has an ERR prefix the table lacks";
}

TEST(RunOutcomeTest, EveryEncoderStatusIsOnThePage) {
  const std::string page = protocolPage();
  for (EncoderErrc code : {EncoderErrc::kUnavailable, EncoderErrc::kCannotOpen,
                           EncoderErrc::kBadFrame, EncoderErrc::kUnsupportedSession,
                           EncoderErrc::kSizeBeyondLevel, EncoderErrc::kOutOfResources}) {
    const std::string status = Error(code).text();
    EXPECT_NE(page.find("| `" + status + "` |"), std::string::npos) << status;
  }
}

// Only an error that knows nothing of its cause asks whether the screen may be read.
TEST(RunOutcomeTest, AFailedStartIsRefusedOnlyWhenThePermissionSaysSo) {
  // Where the permission is not to be asked, mayRecord holds the answer that would lead to the
  // other outcome, so a wrong use of it shows in the outcome too.
  const struct {
    Error error;
    bool mayRecord;
    RunOutcome outcome;
    bool asked;
  } cases[] = {
      {Error(CaptureErrc::kDisplayNotFound), true, RunOutcome::kStartFailed, true},
      {Error(CaptureErrc::kDisplayNotFound), false, RunOutcome::kStartRefused, true},
      {Error(PipeWireErrc::kScreenCastRefused), true, RunOutcome::kStartRefused, false},
      {Error(CaptureErrc::kNoDesktopScreenCapture), false, RunOutcome::kStartFailed, false},
      {outOfResources(Shortage::kMemory), false, RunOutcome::kStartFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    bool asked = false;
    EXPECT_EQ(startOutcomeOf(c.error,
                             [&] {
                               asked = true;
                               return c.mayRecord;
                             }),
              c.outcome);
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
}  // namespace sky
