// The built executable's answer to malformed command lines and to the
// permission jobs.
#include <gtest/gtest.h>

#include "app/usage.h"
#include "sky_version.h"
#include "support/run_process.h"

namespace sky {
namespace {

using test::binaryPath;
using test::runProcess;

// The list is taken by value, so putting the program's path in front leaves the caller's row as it
// was. An empty list runs the program with no arguments.
std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), binaryPath());
  return args;
}

// The 78 bytes include the line feed at the end.
TEST(CommandLineTest, UsageTextIsExactly78Bytes) {
  EXPECT_EQ(kUsageText.size(), 78u);
  EXPECT_EQ(kUsageText.back(), '\n');
}

// Job names must match exactly, in case and without spaces around them. The rows for `capture`
// show that bad parameters get the same answer as an unknown job.
TEST(CommandLineTest, MalformedCommandLinesGetTheUsageTextAndExitOne) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"Capture", "1", "2", "2", "1", "1"},
      {"capture"},
      {"capture", "1", "1920", "1080", "30"},
      {"capture", "-1", "2", "2", "1", "1"},
      {"capture", "4294967296", "2", "2", "1", "1"},
      {"capture", "1", "1e3", "2", "1", "1"},
      {"capture", "1", "0x10", "2", "1", "1"},
      {"capture", "1", "2", "2", "1", ""},
      {"capture", "1", "2", "2", "2147483648", "1"},
      {"capture", "1", "2", "2", "1", "3074457345618258603"},
      {"CURSOR"},
      {" cursor"},
      {"cursor "},
      {"clipText"},
      {"permission_status"},
      {"Displays"},
      {"Version"},
      {"version "},
      {"--version"},
      {"unknown", "1", "2", "3", "4", "5", "6"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // The brackets make empty arguments and stray spaces visible in a failure: {"cursor "} shows
    // as [cursor ], {""} as [], and {} as nothing.
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    auto r = runProcess(command(args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kUsageText);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineTest, VersionJobPrintsTheNameAndVersionAndIgnoresFurtherArguments) {
  const std::string expected = "SkylanternCapture " + std::string(kVersion) + "\n";
  // The first element names its type because the list's type is deduced from it; the second can
  // then be plain braces.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"version"}, {"version", "extra", "words"}}) {
    SCOPED_TRACE(args.size());
    auto r = runProcess(command(args));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

// A denial is an answer and not a failure, hence exit code 0 and nothing on standard error.
// DISPLAY is removed so that the result is the same when the tests themselves run under a display.
TEST(CommandLineTest, PermissionJobsSayDeniedWithoutADisplay) {
  for (const char* job : {"permission-status", "permission-request"}) {
    SCOPED_TRACE(job);
    auto r = runProcess(command({job, "ignored", "arguments"}), {.removeEnv = {"DISPLAY"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "DENIED\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace sky
