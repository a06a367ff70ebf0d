// A whole capture run measured from outside, as a host sees it, on the
// display that DISPLAY names (bench/capture_pipeline.sh and
// bench/key_frame_share.sh run it):
//   capture_pipeline_bench motion <seconds> <w> <h> <fps> <bitrate> [extra E/s]
//     the painter's full-motion content at 60 fps; the host answers every
//     notice with E, and with `extra E/s` also sends E that many times a
//     second on its own, as a host that answers fast does: frames encoded per
//     second, key frames among them, CPU seconds per encoded frame (user +
//     system of the helper), peak RSS;
//   capture_pipeline_bench box <seconds> <w> <h> <fps> <bitrate> [extra E/s]
//     the same with the painter's 200x200 box moving over a still screen;
//   capture_pipeline_bench static <seconds> <w> <h> <fps> <bitrate>
//     nothing changes on the screen: the helper's CPU seconds.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "compare/process_usage.h"
#include "host/helper_session.h"
#include "session_support/x_session.h"
#include "support/run_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// CPU seconds of a running process and its children (0 once it is gone).
double cpuSecondsOf(pid_t pid) {
  return double(sky::compare::processTreeCpuNs(pid).value_or(0)) / 1e9;
}

// What the session's reader thread counted.
struct Counts {
  std::atomic<size_t> frames{0};
  std::atomic<size_t> keyFrames{0};
  std::atomic<size_t> bytes{0};
  std::atomic<size_t> notices{0};
  std::mutex infoLock;
  std::string infos;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fputs(
        "usage: capture_pipeline_bench motion|box|static <seconds> <w> <h> <fps> <bitrate> "
        "[extra E/s]\n",
        stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const auto seconds = std::chrono::seconds(std::stoi(argv[2]));
  const double extraPerSecond = argc == 8 ? std::stod(argv[7]) : 0;
  std::optional<sky::test::ChildProcess> painter;
  if (mode == "motion" || mode == "box")
    painter.emplace(std::vector<std::string>{sky::test::painterPath(), mode, "--fps", "60"},
                    sky::test::ChildOptions::silent());

  Counts counts;
  std::string error;
  auto session = sky::host::HelperSession::start(
      {.argv = {sky::test::binaryPath(), "capture", sky::test::firstDisplayId(), argv[3], argv[4],
                argv[5], argv[6]},
       .policy = {.kind = sky::host::NoticePolicy::Kind::kEncodeEvery},
       .events = {.onMessage =
                      [&](const sky::host::SkfMessage& m, uint64_t) {
                        if (m.type == sky::host::SkfType::kNotice) ++counts.notices;
                        if (m.type == sky::host::SkfType::kVideo) {
                          ++counts.frames;
                          counts.bytes += m.payload.size();
                          if (!m.payload.empty() && m.payload[0] == 1) ++counts.keyFrames;
                        }
                        if (m.type == sky::host::SkfType::kInfo) {
                          std::lock_guard guard(counts.infoLock);
                          counts.infos.append(m.payload.begin(), m.payload.end());
                          counts.infos += "; ";
                        }
                      }}},
      error);
  if (!session) {
    std::fprintf(stderr, "capture_pipeline_bench: %s\n", error.c_str());
    return 1;
  }
  const pid_t pid = session->pid();

  // Half a second to settle (the start, the first frame), then the measured time.
  const auto settleEnd = Clock::now() + 500ms;
  const auto end = settleEnd + seconds;
  std::this_thread::sleep_until(settleEnd);
  const double cpuAtStart = cpuSecondsOf(pid);
  const size_t framesAtStart = counts.frames;
  const size_t keysAtStart = counts.keyFrames;
  const size_t bytesAtStart = counts.bytes;
  if (extraPerSecond > 0) {
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / extraPerSecond));
    for (auto next = Clock::now(); next < end; next += period) {
      std::this_thread::sleep_until(next);
      session->send("E");
    }
  }
  std::this_thread::sleep_until(end);
  const double cpu = cpuSecondsOf(pid) - cpuAtStart;
  const long rss = long(sky::compare::peakResidentKb(pid).value_or(0));
  const size_t frames = counts.frames - framesAtStart;
  const size_t keys = counts.keyFrames - keysAtStart;
  const size_t bytes = counts.bytes - bytesAtStart;
  session->quit();
  session->waitFor(2000ms);

  const double span = std::chrono::duration<double>(seconds).count();
  std::string infos;
  {
    std::lock_guard guard(counts.infoLock);
    infos = counts.infos;
  }
  std::printf("%s %sx%s@%s %s bit/s, %.0f s, extra E/s %.0f: infos [%s]\n", mode.c_str(), argv[3],
              argv[4], argv[5], argv[6], span, extraPerSecond, infos.c_str());
  std::printf("  frames encoded     %zu (%.1f/s)\n", frames, double(frames) / span);
  if (frames > 0)
    std::printf("  key frames         %zu (%.2f %%)\n", keys,
                100.0 * double(keys) / double(frames));
  std::printf("  video kbit/s       %.0f\n", double(bytes) * 8 / span / 1000);
  std::printf("  CPU s              %.3f\n", cpu);
  if (frames > 0) std::printf("  CPU ms per frame   %.2f\n", cpu * 1000 / double(frames));
  std::printf("  peak RSS MB        %.1f\n", double(rss) / 1024);
  return 0;
}
