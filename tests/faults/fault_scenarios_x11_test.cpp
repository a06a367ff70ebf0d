// How a capture run (and a cursor run) ends when the host or the machine
// misbehaves. Each scenario brings up an X server of its own, so that one can
// be killed; PulseAudio is the session's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <functional>
#include <thread>

#include "faults/fault_rig.h"
#include "faults/host_strain_faults.h"

namespace sky::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kCapture = {"capture", kFirstDisplay, "320", "240", "30", "1000000"};

struct Expected {
  std::optional<int> exitCode;  // the helper exits with it...
  int signal = 0;               // ...or is ended by this signal
  // The info texts that follow the fault: exactly these, or every one
  // starting with this prefix when `textPrefix` is set.
  std::vector<std::string> texts;
  std::string textPrefix;
  // The end comes within this long of the fault.
  std::chrono::milliseconds within{5000};
};

struct Scenario {
  const char* name;
  FaultRigOptions rig;
  // The run starts (READY, or CURSOR for the cursor job) before the fault;
  // false for a helper that is starved from the start.
  bool starts = true;
  // Brings the fault about; the clock starts when it returns.
  std::function<void(FaultRig&)> fault;
  Expected expected;
  // What else must hold once the run has ended.
  std::function<void(FaultRig&, const RunEnd&)> afterwards;
};

// Bytes waiting in a pipe.
int pending(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Stops reading and makes the helper's output back up: a one-page pipe, and
// encoded frames asked for until what waits in it stops growing (a message
// larger than the room left waits whole), so every sender is held up.
void stallTheReader(FaultRig& rig) {
  rig.stopReading();
  const int fd = rig.helper().output().get();
  fcntl(fd, F_SETPIPE_SZ, 4096);
  const auto deadline = FaultClock::now() + 5s;
  int last = -1;
  int unchanged = 0;
  while (unchanged < 15 && FaultClock::now() < deadline) {
    rig.send("K");
    rig.send("E");
    std::this_thread::sleep_for(20ms);
    const int now = pending(fd);
    unchanged = now > 0 && now == last ? unchanged + 1 : 0;
    last = now;
  }
  ASSERT_EQ(unchanged, 15) << "the output never backed up";
}

size_t peakResidentKilobytes(FaultRig& rig) { return procStatusKilobytes(rig.pid(), "VmHWM"); }

const Scenario kScenarios[] = {
    {.name = "the host closes our output",
     .rig = {.job = kCapture, .painter = true},
     .fault = [](FaultRig& rig) { rig.closeOutput(); },
     .expected = {.exitCode = 0}},
    {.name = "our input ends",
     .rig = {.job = kCapture},
     .fault = [](FaultRig& rig) { rig.closeInput(); },
     .expected = {.exitCode = 0, .within = 500ms}},
    {.name = "the X server is killed",
     .rig = {.job = kCapture},
     .fault = [](FaultRig& rig) { rig.server().kill(); },
     .expected = {.exitCode = 3, .texts = {"ERR stopped X server connection lost"}}},
    {.name = "the audio server is killed",
     .rig = {.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000", "audio"},
             .ownAudioServer = true},
     .fault = [](FaultRig& rig) { rig.audioServer().kill(); },
     .expected = {.exitCode = 3, .texts = {"ERR stopped audio server connection lost"}}},
    {.name = "the captured monitor is removed",
     .rig = {.job = {"capture", kMadeMonitor, "320", "240", "30", "1000000"}, .monitor = true},
     .fault =
         [](FaultRig&) {
           runTool({"/usr/bin/xrandr", "--delmonitor", "HALF"});
         },
     .expected = {.exitCode = 3, .textPrefix = "ERR stopped "}},
    {.name = "Q while the host has stopped reading",
     .rig = {.job = kCapture, .painter = true},
     .fault =
         [](FaultRig& rig) {
           stallTheReader(rig);
           rig.send("Q");
         },
     .expected = {.exitCode = 0, .within = 1500ms}},
    {.name = "the reader stalls 10 s with audio, then reads again",
     .rig = {.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000", "audio"},
             .painter = true},
     .fault = stallTenSecondsWithAudio,
     .expected = {.exitCode = 0, .within = 1500ms}},
    {.name = "the helper is stopped 5 s with audio",
     .rig = {.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000", "audio"}},
     .fault = stopTheHelperFiveSecondsWithAudio,
     .expected = {.exitCode = 0, .within = 1500ms}},
    {.name = "the audio server is frozen 5 s",
     .rig = {.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000", "audio"},
             .ownAudioServer = true},
     .fault = freezeTheAudioServerFiveSeconds,
     .expected = {.exitCode = 0, .within = 1500ms}},
    {.name = "the host floods commands while it reads nothing",
     .rig = {.job = kCapture},
     .fault = floodWhileNotReading,
     .expected = {.exitCode = 0, .within = 1500ms}},
    {.name = "E and K bursts on a busy machine",
     .rig = {.job = {"capture", kFirstDisplay, "1280", "720", "60", "4000000"},
             .painter = true,
             .fullMotion = true},
     .fault = eAndKBurstsOnABusyMachine,
     .expected = {.exitCode = 0, .within = 1500ms},
     .afterwards =
         [](FaultRig&, const RunEnd& end) {
           EXPECT_EQ(end.textsAfterMark, std::vector<std::string>{}) << "no ERR of any kind";
         }},
    {.name = "SIGTERM",
     .rig = {.job = kCapture, .painter = true},
     .fault =
         [](FaultRig& rig) {
           rig.readFor(500ms);  // frames have been grabbed into shared memory
           ASSERT_FALSE(sharedMemorySegmentsCreatedBy(rig.pid()).empty());
           rig.helper().signal(SIGTERM);
         },
     .expected = {.signal = SIGTERM},
     .afterwards =
         [](FaultRig& rig, const RunEnd&) {
           // The server lets go of our segments once our connection is gone.
           const auto deadline = FaultClock::now() + 3s;
           while (!sharedMemorySegmentsCreatedBy(rig.pid()).empty() && FaultClock::now() < deadline)
             std::this_thread::sleep_for(20ms);
           EXPECT_EQ(sharedMemorySegmentsCreatedBy(rig.pid()), std::vector<int>{});
         }},
    {.name = "a 64 MB line, then B and Q",
     .rig = {.job = kCapture, .painter = true},
     .fault =
         [](FaultRig& rig) {
           rig.readFor(1s);  // the run's own memory has settled
           const size_t before = peakResidentKilobytes(rig);
           const std::string junk(1 << 20, 'j');
           for (int i = 0; i < 64; ++i) ASSERT_TRUE(rig.sendBytes(junk));
           ASSERT_TRUE(rig.send(""));  // the end of the long line
           ASSERT_TRUE(rig.send("B 800000"));
           rig.readFor(500ms);
           // A run that kept the line would hold all 64 MB of it, at least.
           EXPECT_LT(peakResidentKilobytes(rig) - before, 16u * 1024);
           rig.send("Q");
         },
     .expected = {.exitCode = 0, .within = 1500ms}},
    // x264 or one of our threads finds no room: which comes first varies.
    {.name = "a 4K capture with 300 MB of address space",
     .rig = {.job = {"capture", kFirstDisplay, "3840", "2160", "30", "8000000"},
             .limits = {"--as=" + std::to_string(300u << 20)}},
     .starts = false,
     .fault = [](FaultRig&) {},
     .expected = {},
     .afterwards =
         [](FaultRig& rig, const RunEnd& end) {
           ASSERT_EQ(end.textsAfterMark.size(), 1u);
           const std::string& text = end.textsAfterMark[0];
           if (end.status->code == 4) {
             EXPECT_EQ(text, "ERR encoder -9");
           } else {
             EXPECT_EQ(end.status->code, 2) << text;
             EXPECT_TRUE(text.starts_with("ERR capture out of resources: ")) << text;
           }
           EXPECT_EQ(rig.errorOutput(), "");
         }},
    // Too few descriptors for the X connection: the shortage, not a refusal.
    {.name = "a capture with 6 descriptors",
     .rig = {.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000"},
             .limits = {"--nofile=6"}},
     .starts = false,
     .fault = [](FaultRig&) {},
     .expected = {.exitCode = 2, .texts = {"ERR capture out of resources: too many open files"}},
     .afterwards = [](FaultRig& rig, const RunEnd&) { EXPECT_EQ(rig.errorOutput(), ""); }},
    // libpulse writes its own complaints to standard error.
    {.name = "a capture with audio and 10 descriptors",
     .rig = {.job = {"capture", kFirstDisplay, "320", "240", "30", "1000000", "audio"},
             .limits = {"--nofile=10"}},
     .starts = false,
     .fault = [](FaultRig&) {},
     .expected = {.exitCode = 2, .texts = {"ERR capture out of resources: too many open files"}},
     .afterwards = [](FaultRig& rig, const RunEnd&) { EXPECT_EQ(rig.errorOutput(), ""); }},
    {.name = "the cursor job's X server is killed",
     .rig = {.job = {"cursor"}},
     .fault = [](FaultRig& rig) { rig.server().kill(); },
     .expected = {.exitCode = 0, .texts = {}, .within = 2000ms}},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class FaultScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultScenarioTest, EndsAsExpected) {
  const Scenario& s = GetParam();
  // Its runtime reserves terabytes of shadow and opens descriptors of its own
  // before main: under such limits it ends the helper (exit 1) before we run.
  if (kAddressSanitizer && !s.rig.limits.empty()) {
    GTEST_SKIP() << "AddressSanitizer cannot start under these limits";
  }
  FaultRig rig(s.rig);
  ASSERT_TRUE(rig.started()) << "the server, its monitor or the helper did not start";
  const bool cursor = s.rig.job.front() == "cursor";
  if (s.starts) {
    ASSERT_TRUE(rig.untilText(cursor ? "CURSOR " : "READY ", 10s)) << rig.streamError();
  }

  rig.mark();
  s.fault(rig);
  if (HasFatalFailure()) return;
  const auto faulted = FaultClock::now();
  const RunEnd end = rig.finish(s.expected.within + 3s);

  ASSERT_TRUE(end.status) << "still running " << (s.expected.within + 3s).count()
                          << " ms after the fault";
  EXPECT_LE(end.at - faulted, s.expected.within);
  if (s.expected.exitCode) {
    EXPECT_EQ(end.status->signal, 0);
    EXPECT_EQ(end.status->code, *s.expected.exitCode);
  } else {
    EXPECT_EQ(end.status->signal, s.expected.signal);
  }
  if (!s.expected.textPrefix.empty()) {
    ASSERT_FALSE(end.textsAfterMark.empty());
    for (const auto& text : end.textsAfterMark)
      EXPECT_TRUE(text.starts_with(s.expected.textPrefix)) << text;
  } else if (s.rig.job.front() == "cursor" || !s.expected.texts.empty()) {
    EXPECT_EQ(end.textsAfterMark, s.expected.texts);
  }
  EXPECT_EQ(rig.streamError(), "");
  if (s.afterwards) s.afterwards(rig, end);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace sky::test
