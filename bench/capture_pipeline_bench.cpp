// A whole capture run measured from outside, as a host sees it, on the
// display that DISPLAY names (bench/capture_pipeline.sh runs both cases):
//   capture_pipeline_bench motion <seconds> <w> <h> <fps> <bitrate>
//     the painter's full-motion content at 60 fps; the host answers every
//     notice with E: frames encoded per second, CPU seconds per encoded frame
//     (user + system of the helper), peak RSS;
//   capture_pipeline_bench static <seconds> <w> <h> <fps> <bitrate>
//     nothing changes on the screen: the helper's CPU seconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "session_support/capture_host.h"
#include "session_support/x_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// User + system seconds of a running process.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 3..13
  long user = 0;
  long system = 0;
  fields >> user >> system;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Peak resident set, kB.
long peakRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs("usage: capture_pipeline_bench motion|static <seconds> <w> <h> <fps> <bitrate>\n",
               stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const auto seconds = std::chrono::seconds(std::stoi(argv[2]));
  std::optional<sky::test::ChildProcess> painter;
  if (mode == "motion")
    painter.emplace(std::vector<std::string>{sky::test::painterPath(), "motion", "--fps", "60"},
                    sky::test::ChildOptions::silent());

  sky::test::CaptureHost host({"capture", sky::test::firstDisplayId(), argv[3], argv[4], argv[5], argv[6]});
  size_t frames = 0;
  size_t bytes = 0;
  size_t notices = 0;
  std::string infos;
  // Half a second to settle (the start, the first frame), then the measured time.
  const auto settleEnd = Clock::now() + 500ms;
  std::optional<double> cpuAtStart;
  size_t framesAtStart = 0;
  size_t bytesAtStart = 0;
  const auto end = settleEnd + seconds;
  while (Clock::now() < end) {
    if (!cpuAtStart && Clock::now() >= settleEnd) {
      cpuAtStart = cpuSeconds(host.process().pid());
      framesAtStart = frames;
      bytesAtStart = bytes;
    }
    auto m = host.next(50ms);
    if (!m) continue;
    if (m->type == 2) {
      ++notices;
      host.send("E");
    } else if (m->type == 1) {
      ++frames;
      bytes += m->payload.size();
    } else if (m->type == 3) {
      infos += m->payload + "; ";
    }
  }
  const double cpu = cpuSeconds(host.process().pid()) - cpuAtStart.value_or(0);
  const long rss = peakRssKb(host.process().pid());
  host.send("Q");
  host.process().waitExit(2000ms);

  const double span = std::chrono::duration<double>(seconds).count();
  const size_t measured = frames - framesAtStart;
  std::printf("%s %sx%s@%s %s bit/s, %.0f s: infos [%s]\n", mode.c_str(), argv[3], argv[4], argv[5],
              argv[6], span, infos.c_str());
  std::printf("  frames encoded/s   %.1f\n", double(measured) / span);
  std::printf("  video kbit/s       %.0f\n", double(bytes - bytesAtStart) * 8 / span / 1000);
  std::printf("  CPU s              %.3f\n", cpu);
  if (measured > 0) std::printf("  CPU ms per frame   %.2f\n", cpu * 1000 / double(measured));
  std::printf("  peak RSS MB        %.1f\n", double(rss) / 1024);
  return 0;
}
