// How the one-shot clipboard and display jobs end when the clipboard's owner,
// the X server or a file manager misbehaves, and what a large text costs
// them. Each scenario brings up an X server of its own (and the session's
// bus, for the file manager), so that it can be stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/base64_line.h"
#include "faults/fault_rig.h"
#include "platform/x11/x11_selection_reader.h"
#include "runtime/host_name.h"
#include "session_support/x_selection_owner.h"
#include "support/address_sanitizer.h"
#include "support/process_spawn.h"
#include "support/run_process.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the protocol page promises: every read ends within 5 s. A run is
// given a second more for starting and printing.
constexpr auto kReadBound = 5s;
constexpr auto kStartAndPrint = 1s;
constexpr size_t kMiB = 1024;  // in kilobytes

std::string hostileOwnerPath() {
  return std::string(SKY_BINARY_DIR) + "/tests/faults/hostile_selection_owner";
}
std::string fileManagerPeerPath() {
  return std::string(SKY_BINARY_DIR) + "/tests/desktop/file_manager_peer";
}

// A program beside the job that says READY once it is in place.
std::shared_ptr<void> startReady(const std::vector<std::string>& argv) {
  auto peer = std::make_shared<ChildProcess>(
      argv, ChildOptions{.error = Stream::inherit(), .ownProcessGroup = true});
  if (peer->readLine(5s) != "READY") return nullptr;
  return peer;
}

// A text of `bytes` ASCII letters that tell where they are.
std::string letters(size_t bytes) {
  std::string text(bytes, 'a');
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  return text;
}

// Puts `text` on the clipboard with our own setter, whose child then serves it.
bool setText(const std::string& text) {
  return runProcess({binaryPath(), "clipsettext"}, {.input = base64Line(text)}).exitCode == 0;
}

struct Seen {
  std::string out;
  int exitCode = -1;
  std::chrono::milliseconds took{0};
  size_t peakKilobytes = 0;
};

struct Row {
  const char* name;
  // Brings the fault about on the row's own server; what it returns is kept
  // until the row has ended. Null: the fault could not be made.
  std::function<std::shared_ptr<void>(PrivateXServer&)> fault;
  std::vector<std::string> job;  // run once the fault is in place...
  std::function<std::string()> input = [] { return std::string(); };  // its standard input
  // ...or, for a fault that happens in the middle of a read, this instead.
  std::function<Seen(PrivateXServer&)> read;
  // What the run must show: its output (or this check of it), its exit code,
  // that it ended within `within`, and a resident set below the bound.
  std::string out;
  std::function<bool(const std::string&)> outHolds;
  int exitCode = 0;
  std::chrono::milliseconds within = kReadBound + kStartAndPrint;
  size_t peakBelowKilobytes = 0;  // 0: not checked
  // Moves tens of megabytes: under AddressSanitizer its time and memory are
  // the sanitizer's, and only its outcome is checked.
  bool largeText = false;
};

// Thawed at the end, so that it can be ended.
struct Frozen {
  explicit Frozen(PrivateXServer& s) : server(s) {}
  ~Frozen() { server.thaw(); }
  PrivateXServer& server;
};

std::shared_ptr<void> freezeTheServer(PrivateXServer& server) {
  server.freeze();
  return std::make_shared<Frozen>(server);
}

std::shared_ptr<void> hostileOwner(std::vector<std::string> argv) {
  argv.insert(argv.begin(), hostileOwnerPath());
  return startReady(argv);
}

// A reader of our serving child's text that, once the first piece of its
// transfer is in, makes another client the owner: the child must finish the
// transfer before it goes.
Seen readWhileANewOwnerTakesOver(PrivateXServer& server) {
  const std::string text = letters(8u << 20);
  Seen seen;
  if (!setText(text)) return seen;
  TestClient newOwner(server.display());
  auto reader = X11SelectionReader::open("CLIPBOARD");
  if (!newOwner.ok() || !reader) return seen;
  const auto started = std::chrono::steady_clock::now();
  bool takenOver = false;
  auto data = reader->convertInPieces(reader->atom("UTF8_STRING"), [&](std::string_view piece) {
    seen.out += piece;
    if (!takenOver) {
      const xcb_atom_t clipboard = newOwner.atom("CLIPBOARD");
      xcb_set_selection_owner(newOwner.get(), newOwner.window(), clipboard, XCB_CURRENT_TIME);
      // Once the server has made it the owner, the child has its notice.
      free(xcb_get_selection_owner_reply(
          newOwner.get(), xcb_get_selection_owner(newOwner.get(), clipboard), nullptr));
      takenOver = true;
    }
    return true;
  });
  seen.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  seen.exitCode = data && takenOver && seen.out == text ? 0 : 1;
  seen.out = data ? "whole" : "cut short after " + std::to_string(seen.out.size()) + " bytes";
  return seen;
}

std::string linesOf(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) out += base64Line(path);
  return out;
}

const std::string kHost = localHostName();

const Row kRows[] = {
    {.name = "an owner that sends one byte every 1.5 s and never ends: cliptext",
     .fault = [](PrivateXServer&) { return hostileOwner({"trickle"}); },
     .job = {"cliptext"},
     .out = "\n",
     .peakBelowKilobytes = 64 * kMiB},
    {.name = "an owner that sends one byte every 1.5 s and never ends: clipfiles",
     .fault = [](PrivateXServer&) { return hostileOwner({"trickle"}); },
     .job = {"clipfiles"},
     .out = "",
     .peakBelowKilobytes = 64 * kMiB},
    // Bounded by the largest answer, 256 MiB, which it is held to.
    {.name = "an owner that floods 1 MiB pieces and never ends: cliptext",
     .fault = [](PrivateXServer&) { return hostileOwner({"flood"}); },
     .job = {"cliptext"},
     .out = "\n",
     .peakBelowKilobytes = 320 * kMiB,
     .largeText = true},
    {.name = "the X server is stopped: displays",
     .fault = freezeTheServer,
     .job = {"displays"},
     .out = ""},
    {.name = "the X server is stopped: cliptext",
     .fault = freezeTheServer,
     .job = {"cliptext"},
     .out = "\n"},
    {.name = "the X server is stopped: clipchange",
     .fault = freezeTheServer,
     .job = {"clipchange"},
     .out = "0\n"},
    {.name = "the X server is stopped: clipfiles",
     .fault = freezeTheServer,
     .job = {"clipfiles"},
     .out = ""},
    {.name = "a new owner takes the clipboard while our serving child is in mid-transfer",
     .fault = [](PrivateXServer&) { return std::make_shared<int>(0); },
     .read = readWhileANewOwnerTakesOver,
     .out = "whole",
     .within = 3s},
    {.name = "file URIs of another host, and with a NUL: clipfiles",
     .fault =
         [](PrivateXServer&) {
           return hostileOwner({"uris", "file:///tmp/here", "file://otherhost/etc/passwd",
                                "file:///tmp/a%00b", "file://localhost/tmp/there",
                                "file://" + kHost + "/tmp/mine"});
         },
     .job = {"clipfiles"},
     .out = linesOf({"/tmp/here", "/tmp/there", "/tmp/mine"})},
    // At most twice the text, and what the process holds without any.
    {.name = "clipsettext of a 64 MiB text",
     .fault = [](PrivateXServer&) { return std::make_shared<int>(0); },
     .job = {"clipsettext"},
     .input = [] { return base64Line(letters(64u << 20)); },
     .out = "",
     .peakBelowKilobytes = (2 * 64 + 16) * kMiB,
     .largeText = true},
    {.name = "cliptext of a 64 MiB text",
     .fault =
         [](PrivateXServer&) {
           return setText(letters(64u << 20)) ? std::make_shared<int>(0) : nullptr;
         },
     .job = {"cliptext"},
     .outHolds = [](const std::string& out) { return out == base64Line(letters(64u << 20)); },
     .peakBelowKilobytes = (2 * 64 + 16) * kMiB,
     .largeText = true},
};

// A scratch folder of the row's, removed with it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "sky-clipboard-fault-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the job with its input and output in files, so that nothing large is
// held here while it runs: the peak it reports counts what this process held
// as it started the job (the spawned child shares our memory until it
// execs), which is brought down to what is held now first.
Seen runJob(const Row& row, const ScratchFolder& scratch) {
  const fs::path input = scratch.path() / "input", output = scratch.path() / "output";
  std::ofstream(input, std::ios::binary) << row.input();
  std::ofstream("/proc/self/clear_refs") << "5";
  std::vector<std::string> argv = {binaryPath()};
  argv.insert(argv.end(), row.job.begin(), row.job.end());
  const auto started = std::chrono::steady_clock::now();
  SpawnedChild child =
      spawnChild(argv, {.input = Stream::readFrom(input.string()),
                        .output = Stream::truncate(output.string()),
                        .error = Stream::truncate((scratch.path() / "error").string())});
  Seen seen;
  std::optional<int> status = reapBefore(child.pid, started + row.within + 5s, &seen.peakKilobytes);
  seen.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (!status) {
    kill(child.pid, SIGKILL);
    reapBefore(child.pid, std::chrono::steady_clock::now() + 5s);
    ADD_FAILURE() << "still running " << (row.within + 5s).count() << " ms after it started";
    return seen;
  }
  seen.exitCode = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  seen.out = contentsOf(output);
  EXPECT_EQ(contentsOf(scratch.path() / "error"), "");
  return seen;
}

// The file manager stands on the session's bus: these take turns with the
// other tests of the session.
const Row kFileManagerRows[] = {
    {.name = "a file manager showing another host's folder: finderpath",
     .fault =
         [](PrivateXServer&) {
           return startReady({fileManagerPeerPath(), "--window", "/w/1", "--location",
                              "file://otherhost/tmp", "--active", "1"});
         },
     .job = {"finderpath"},
     .out = ""},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void endsAsExpected(const Row& row) {
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty());
  ScopedEnvironment display("DISPLAY", server.display());
  std::shared_ptr<void> fault = row.fault(server);
  ASSERT_TRUE(fault) << "the fault could not be brought about";

  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const Seen seen = row.read ? row.read(server) : runJob(row, scratch);
  if (::testing::Test::HasFailure()) return;
  const bool figuresHold = !(row.largeText && kAddressSanitizer);
  if (figuresHold) {
    EXPECT_LE(seen.took, row.within);
  }
  EXPECT_EQ(seen.exitCode, row.exitCode);
  if (row.outHolds) {
    EXPECT_TRUE(row.outHolds(seen.out)) << seen.out.size() << " bytes of output";
  } else {
    EXPECT_EQ(seen.out, row.out);
  }
  if (row.peakBelowKilobytes != 0 && figuresHold) {
    EXPECT_LT(seen.peakKilobytes, row.peakBelowKilobytes);
  }
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

class ClipboardFaultTest : public ::testing::TestWithParam<Row> {};
TEST_P(ClipboardFaultTest, EndsAsExpected) { endsAsExpected(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Faults, ClipboardFaultTest, ::testing::ValuesIn(kRows), rowName);

class FileManagerFaultTest : public ::testing::TestWithParam<Row> {};
TEST_P(FileManagerFaultTest, EndsAsExpected) { endsAsExpected(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Faults, FileManagerFaultTest, ::testing::ValuesIn(kFileManagerRows),
                         rowName);

}  // namespace
}  // namespace sky::test
