// Runs in the Wayland session of scripts/with-session.sh with Xwayland on
// (SKY_SESSION=wayland SKY_SESSION_XWAYLAND=1): the clipboard jobs, X11
// clients through Xwayland, against Wayland clients (wl-copy, wl-paste)
// through mutter's bridge. Elsewhere every test skips itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <optional>
#include <string>
#include <thread>

#include "desktop/base64_line.h"
#include "support/child_process.h"
#include "support/run_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

bool inXwaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return std::getenv("SKY_SESSION_DIR") && type && std::string(type) == "wayland" &&
         std::getenv("DISPLAY");
}

test::RunResult helper(const std::string& job, const std::string& input = "") {
  return test::runProcess({test::binaryPath(), job}, {.input = input, .timeout = 10s});
}

// Polls `read` until it gives `wanted` (the bridge hands the selection over
// asynchronously, and on a loaded machine once took over 3 s); the last value
// read.
std::string readUntil(const std::function<std::string()>& read, const std::string& wanted) {
  std::string got;
  for (int i = 0; i < 100 && (got = read()) != wanted; ++i) std::this_thread::sleep_for(100ms);
  return got;
}

class XwaylandClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inXwaylandSession()) GTEST_SKIP() << "needs the Wayland test session with Xwayland";
    // A headless mutter has no keyboard, and Wayland clients no clipboard,
    // until a key comes through a RemoteDesktop session.
    input_.emplace(std::vector<std::string>{"/usr/bin/python3",
                                            SKY_SOURCE_DIR "/tests/wayland_e2e/remote_input.py"});
    ASSERT_EQ(input_->readLine(10s), "ready");
    ASSERT_TRUE(input_->write("key\n"));
    ASSERT_EQ(input_->readLine(5s), "ok");
  }

  std::optional<test::ChildProcess> input_;
};

TEST_F(XwaylandClipboardTest, TextSetByTheJobIsPastedByAWaylandClient) {
  const std::string before = helper("clipchange").out;
  // "héllo, Wayland ✓" in base64.
  const auto set = helper("clipsettext", "aMOpbGxvLCBXYXlsYW5kIOKckw==\n");
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const std::string pasted = readUntil(
      [] {
        return test::runProcess({"wl-paste", "-n"}, {.timeout = 5s}).out;
      },
      "h\xc3\xa9llo, Wayland \xe2\x9c\x93");
  EXPECT_EQ(pasted, "h\xc3\xa9llo, Wayland \xe2\x9c\x93");
  EXPECT_NE(helper("clipchange").out, before);
}

TEST_F(XwaylandClipboardTest, TextCopiedByAWaylandClientIsReadByTheJobs) {
  const std::string before = helper("clipchange").out;
  // Serves the selection until the test ends (or another client takes it).
  test::ChildProcess copier({"wl-copy", "--foreground", "copied on Wayland"},
                            test::ChildOptions::silent());
  // "copied on Wayland" in base64.
  EXPECT_EQ(readUntil([] { return helper("cliptext").out; }, "Y29waWVkIG9uIFdheWxhbmQ=\n"),
            "Y29waWVkIG9uIFdheWxhbmQ=\n");
  const std::string after = helper("clipchange").out;
  EXPECT_NE(after, before);
  EXPECT_EQ(helper("clipchange").out, after);  // and steady while nothing changes
}

// Every native program owns the selection, for the X side, through one
// window of mutter's that answers no TIMESTAMP: the count must come from what
// it serves.
TEST_F(XwaylandClipboardTest, ChangeCountMovesWithEachCopyOfANativeProgramAndHoldsStill) {
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  std::string bigChangedLast = big;
  bigChangedLast.back() = '!';
  const struct {
    const char* name;
    std::string text;
  } copies[] = {
      {.name = "a first program", .text = "first copy"},
      {.name = "another program, other text", .text = "second copy"},
      {.name = "a mebibyte", .text = big},
      {.name = "the same but its last byte", .text = bigChangedLast},
      {.name = "short again", .text = "first copy"},
  };
  std::list<test::ChildProcess> copiers;  // each serves until the next takes over
  std::string previous = helper("clipchange").out;
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    copiers.emplace_back(
        std::vector<std::string>{"wl-copy", "--foreground"},
        test::ChildOptions{.output = test::Stream::null(), .error = test::Stream::null()});
    ASSERT_TRUE(copiers.back().write(copy.text));
    copiers.back().closeInput();
    const std::string line = base64Line(copy.text);
    ASSERT_TRUE(readUntil([] { return helper("cliptext").out; }, line) == line)
        << "the bridge did not hand the copy over";
    const std::string count = helper("clipchange").out;
    EXPECT_NE(count, previous);
    EXPECT_NE(count, "0\n");
    EXPECT_EQ(helper("clipchange").out, count) << "polled again without a change";
    previous = count;
  }
}

}  // namespace
}  // namespace sky
