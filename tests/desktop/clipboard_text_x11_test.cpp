// The text jobs against the CLIPBOARD selection of the private display, with
// xclip as the other application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "desktop/clipboard_x11_session.h"

namespace sky {
namespace {

using namespace test;

std::string setText(const std::string& text, int exitCode = 0) {
  return runJob("clipsettext", base64Line(text), exitCode);
}

class ClipboardTextX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-session.sh";
  }
};

TEST_F(ClipboardTextX11Test, TextOfAnotherApplicationIsRead) {
  const struct {
    const char* target;
    std::string offered;
    std::string read;
  } cases[] = {
      {.target = "UTF8_STRING",
       .offered = "h\u00e9llo\nw\u00f6rld \ud55c\n",
       .read = "h\u00e9llo\nw\u00f6rld \ud55c\n"},
      {.target = "STRING", .offered = "caf\xe9", .read = "caf\u00e9"},  // Latin-1
      {.target = "text/plain;charset=utf-8", .offered = "\u2603", .read = "\u2603"},
      {.target = "UTF8_STRING", .offered = "a\xff\xc3", .read = "a\ufffd\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    XclipOwner xclip(c.offered, c.target);
    EXPECT_EQ(clipText(), c.read);
  }
}

TEST_F(ClipboardTextX11Test, EmptyClipboardReadsAsOneEmptyLine) {
  { XclipOwner gone("short-lived"); }  // killed: the clipboard has no owner
  EXPECT_TRUE(eventually([] { return clipChange() == "0\n"; }));
  EXPECT_EQ(runJob("cliptext"), "\n");
  EXPECT_EQ(runJob("clipfiles"), "");
}

TEST_F(ClipboardTextX11Test, TextSetOutlivesTheSetterAndMovesTheChangeCount) {
  std::string previous;
  {
    XclipOwner xclip("before");
    previous = clipChange();
    // runJob waits for standard output to close: a serving child that kept
    // our pipe would time it out.
    EXPECT_EQ(setText("\uc548\ub155 clipboard\n"), "");
  }
  EXPECT_EQ(xclipOut("UTF8_STRING"), "\uc548\ub155 clipboard\n");
  EXPECT_EQ(clipText(), "\uc548\ub155 clipboard\n");
  const std::string afterFirst = clipChange();
  EXPECT_NE(afterFirst, previous);
  EXPECT_EQ(clipChange(), afterFirst) << "the count moved without a new owner";

  setText("second");
  EXPECT_EQ(clipText(), "second");
  EXPECT_NE(clipChange(), afterFirst);

  setText("");
  EXPECT_EQ(xclipOut("UTF8_STRING"), "");
  EXPECT_EQ(runJob("cliptext"), "\n");
}

TEST_F(ClipboardTextX11Test, TextIsOfferedInEachEncodingThatHoldsIt) {
  setText("caf\u00e9");
  EXPECT_EQ(xclipOut("UTF8_STRING"), "caf\u00e9");
  EXPECT_EQ(xclipOut("text/plain;charset=utf-8"), "caf\u00e9");
  EXPECT_EQ(xclipOut("STRING"), "caf\xe9");
  EXPECT_EQ(xclipOut("TARGETS"),
            "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\ntext/plain;charset=utf-8\nSTRING\n");

  setText("\ud55c");  // no Latin-1 for it: no STRING
  EXPECT_EQ(xclipOut("TARGETS"),
            "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\ntext/plain;charset=utf-8\n");
}

TEST_F(ClipboardTextX11Test, InvalidInputLeavesTheClipboardAlone) {
  setText("kept");
  const std::string count = clipChange();
  runJob("clipsettext", "aG k=\n", 2);
  runJob("clipsettext", base64Line("\xff"), 2);
  EXPECT_EQ(clipChange(), count);
  EXPECT_EQ(clipText(), "kept");
}

TEST_F(ClipboardTextX11Test, OneMebibyteGoesBothWaysIncrementally) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  setText(big);
  EXPECT_TRUE(xclipOut("UTF8_STRING") == big);
  EXPECT_TRUE(clipText() == big);

  big[12345] = '!';
  XclipOwner xclip(big);
  EXPECT_TRUE(clipText() == big);
}

TEST_F(ClipboardTextX11Test, ServingChildLetsGoOfTheHostAndEndsWhenAnotherOwnerTakesOver) {
  const std::set<pid_t> before = processesOfJob("clipsettext");
  setText("served");
  std::set<pid_t> serving;
  for (pid_t pid : processesOfJob("clipsettext"))
    if (!before.contains(pid)) serving.insert(pid);
  ASSERT_EQ(serving.size(), 1u);
  const pid_t child = *serving.begin();

  EXPECT_NE(getsid(child), getsid(0));
  for (const std::string& target : descriptorTargets(child)) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(target == "/dev/null" || target.starts_with("socket:")) << "inherited descriptor";
  }

  XclipOwner xclip("taken");
  EXPECT_TRUE(eventually([&] { return !processesOfJob("clipsettext").contains(child); }));
}

// VmRSS of a process, in bytes; 0 when it cannot be read.
size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

TEST_F(ClipboardTextX11Test, TheServingChildKeepsOneCopyOfTheTextAndNothingOfTheInput) {
  // ASCII: the same bytes serve all three targets. The setter held the input
  // (4/3 of the text) and the decoded text; a child forked from it then would
  // keep both, and a copy per target on top.
  constexpr size_t kText = 16u << 20;
  const std::string text(kText, 'q');
  const std::set<pid_t> before = processesOfJob("clipsettext");
  setText(text);
  std::set<pid_t> serving;
  for (pid_t pid : processesOfJob("clipsettext"))
    if (!before.contains(pid)) serving.insert(pid);
  ASSERT_EQ(serving.size(), 1u);
  const size_t resident = residentBytes(*serving.begin());
  EXPECT_GT(resident, kText) << "it serves the text from memory";
  // The rest is the process itself (more under a sanitizer); a forked copy
  // of the setter would hold over 5 times the text.
  EXPECT_LT(resident, 3 * kText);
  EXPECT_TRUE(xclipOut("STRING") == text);
}

TEST_F(ClipboardTextX11Test, WithoutADisplayReadsAreEmptyAndTextIsRefused) {
  // "/" is a text to set and a path that exists.
  const RunOptions noDisplay = {
      .input = base64Line("/"), .extraEnv = {"DISPLAY=:9876"}, .removeEnv = {"DISPLAY"}};
  const struct {
    const char* job;
    int exitCode;
    const char* out;
  } cases[] = {
      {.job = "clipchange", .exitCode = 0, .out = "0\n"},
      {.job = "cliptext", .exitCode = 0, .out = "\n"},
      {.job = "clipfiles", .exitCode = 0, .out = ""},
      {.job = "clipsettext", .exitCode = 3, .out = ""},
      {.job = "clipsetfiles", .exitCode = 0, .out = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    RunResult r = runProcess({binaryPath(), c.job}, noDisplay);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace sky
