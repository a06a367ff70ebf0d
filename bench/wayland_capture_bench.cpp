// Screen capture in the session this runs in, measured two ways:
//   wayland_capture_bench helper <seconds> <w> <h>
//     the built helper's capture job of the first listed display, driven by
//     the reference host's session answering every notice with E: frames
//     offered and encoded per second, the helper's CPU ms per encoded frame.
//   wayland_capture_bench stream <seconds> <w> <h>
//     GNOME's screen source alone, in this process (Wayland session only):
//     frames PipeWire delivered per second, and the time from a buffer's pts
//     to its NV12 frame reaching the observer's queue, p50 and p95.
//   wayland_capture_bench pipeline <seconds> <w> <h>
//     the capture job's own pieces in this process, on the screen backend the
//     session chooses (SKYLANTERN_CAPTURE_BACKEND forces one): the stream, the
//     Capturer and its encoder, writing to a pipe that a reader here drains,
//     answering every notice with E. Frames the stream handed on and frames
//     written, the time from each written frame's buffer time to the moment
//     its video message came out of the pipe (p50, p95), and this process's
//     CPU ms per written frame.
// bench/wayland_capture.sh runs them in the Wayland session, for GNOME's API
// and for the portal, and the helper and pipeline cases on Xvfb at the same
// size for comparison.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "channel/framed_output.h"
#include "compare/process_usage.h"
#include "frame_time_decorators.h"
#include "host/helper_session.h"
#include "host/skf_stream_reader.h"
#include "in_process_capture.h"
#include "platform/linux/linux_platform.h"
#include "platform/pipewire/gnome_screen_source.h"
#include "runtime/background_executor.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"
#include "services/platform.h"
#include "support/run_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// CPU seconds of a running process and its children (0 once it is gone).
double cpuSecondsOf(pid_t pid) {
  return double(sky::compare::processTreeCpuNs(pid).value_or(0)) / 1e9;
}

// The process's peak resident memory (VmHWM), in MiB; 0 when unreadable.
double peakRssMiBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

std::string firstDisplayId() {
  const auto listed = sky::test::runProcess({sky::test::binaryPath(), "displays"});
  return listed.out.substr(0, listed.out.find(' '));
}

int runHelper(std::chrono::seconds seconds, const std::string& w, const std::string& h) {
  const std::string id = firstDisplayId();
  if (id.empty()) return std::fputs("no display listed\n", stderr), 1;
  std::mutex mutex;
  size_t notices = 0, videos = 0;
  bool measuring = false;
  sky::host::HelperSession::Options options{
      .argv = {sky::test::binaryPath(), "capture", id, w, h, "60", "4000000"},
      .policy = *sky::host::NoticePolicy::parse("E"),
      .events = {.onMessage = [&](const sky::host::SkfMessage& m, uint64_t) {
        std::lock_guard lock(mutex);
        if (!measuring) return;
        if (m.type == sky::host::SkfType::kNotice) ++notices;
        if (m.type == sky::host::SkfType::kVideo) ++videos;
      }}};
  std::string error;
  auto session = sky::host::HelperSession::start(std::move(options), error);
  if (!session) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  std::this_thread::sleep_for(1s);  // the start and the first frames
  const double cpuBefore = cpuSecondsOf(session->pid());
  {
    std::lock_guard lock(mutex);
    measuring = true;
  }
  std::this_thread::sleep_for(seconds);
  double cpu = cpuSecondsOf(session->pid()) - cpuBefore;
  const double peakRssMiB = peakRssMiBOf(session->pid());
  size_t offered, encoded;
  {
    std::lock_guard lock(mutex);
    measuring = false;
    offered = notices;
    encoded = videos;
  }
  session->quit();
  session->waitFor(3s);
  const double span = double(seconds.count());
  std::printf("helper %sx%s of %s, %.0f s\n", w.c_str(), h.c_str(), id.c_str(), span);
  std::printf("  notices/s            %.1f\n", double(offered) / span);
  std::printf("  frames encoded/s     %.1f\n", double(encoded) / span);
  if (encoded) std::printf("  CPU ms per frame     %.2f\n", cpu * 1000 / double(encoded));
  std::printf("  CPU s over the window %.3f\n", cpu);
  std::printf("  peak RSS MiB         %.1f\n", peakRssMiB);
  return 0;
}

class TimingObserver final : public sky::ScreenStreamObserver {
 public:
  void onFrame(sky::ScreenFrame frame) override {
    const uint64_t now = sky::nowNs();
    std::lock_guard lock(mutex_);
    if (measuring_) latenciesMs_.push_back(double(now - frame.timeNs) / 1e6);
  }
  void onStreamStopped(const sky::Error& error) override {
    std::fprintf(stderr, "stopped: %s\n", error.text().c_str());
  }
  void measure(bool on) {
    std::lock_guard lock(mutex_);
    measuring_ = on;
  }
  std::vector<double> latencies() {
    std::lock_guard lock(mutex_);
    return latenciesMs_;
  }

 private:
  std::mutex mutex_;
  bool measuring_ = false;
  std::vector<double> latenciesMs_;
};

using sky::bench::firstDisplay;
using sky::bench::percentile;

int runStream(std::chrono::seconds seconds, int32_t w, int32_t h) {
  if (!sky::gnomeScreenCastReachable()) return std::fputs("no GNOME screen cast\n", stderr), 1;
  auto source = sky::makeGnomeScreenSource();
  const sky::DisplayList listed = source->listDisplays();
  const auto* displays = listed ? &listed.value() : nullptr;
  if (!displays || displays->empty()) return std::fputs("no display listed\n", stderr), 1;
  sky::SerialQueue queue("bench.capture");
  TimingObserver observer;
  auto opened =
      source->open(displays->front(), {.size = {w, h}, .fps = 60, .poolDepth = 5}, observer, queue);
  if (!opened) return std::fprintf(stderr, "%s\n", opened.error().text().c_str()), 1;
  std::unique_ptr<sky::ScreenStream> stream = std::move(opened).value();
  std::this_thread::sleep_for(1s);
  const double cpuBefore = cpuSecondsOf(getpid());
  observer.measure(true);
  std::this_thread::sleep_for(seconds);
  observer.measure(false);
  const double cpu = cpuSecondsOf(getpid()) - cpuBefore;
  stream.reset();
  const auto latencies = observer.latencies();
  const double span = double(seconds.count());
  std::printf("stream %dx%d of %s, %.0f s\n", w, h, displays->front().name.c_str(), span);
  std::printf("  frames delivered/s   %.1f\n", double(latencies.size()) / span);
  if (latencies.empty()) return 1;
  std::printf("  pts to queue p50 ms  %.1f\n", percentile(latencies, 0.5));
  std::printf("  pts to queue p95 ms  %.1f\n", percentile(latencies, 0.95));
  std::printf("  CPU ms per frame     %.2f (receipt and conversion)\n",
              cpu * 1000 / double(latencies.size()));
  return 0;
}

using sky::bench::FrameTimes;
using sky::bench::NotingScreenSource;
using sky::bench::NotingSessions;

int runPipeline(std::chrono::seconds seconds, int32_t w, int32_t h) {
  const sky::Platform platform = sky::makeLinuxPlatform();
  FrameTimes times;
  NotingScreenSource screens(platform.screenSource(), times);
  NotingSessions sessions(platform.h264Sessions(), times);
  const auto display = firstDisplay(screens);
  if (!display) return std::fputs("no display listed\n", stderr), 1;
  int fds[2];
  if (pipe(fds) != 0) return std::perror("pipe"), 1;
  std::atomic<int> exitCode{-1};
  const sky::ExitFn exit = [&](int code) {
    int expected = -1;
    exitCode.compare_exchange_strong(expected, code);
  };
  sky::bench::InProcessCapture job(screens, sessions, fds[1], exit,
                                   {display->id, w, h, 60, 4'000'000});
  sky::SerialQueue& queue = job.queue;
  sky::Capturer& capturer = job.capturer;

  std::mutex mutex;
  bool measuring = false;
  std::vector<double> latenciesMs;
  size_t written = 0;
  std::vector<std::string> texts;
  std::thread reader([&] {
    sky::host::SkfStreamReader parser;
    std::vector<sky::host::SkfMessage> messages;
    uint8_t chunk[1 << 16];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
      const uint64_t now = sky::nowNs();
      messages.clear();
      if (!parser.feed({chunk, size_t(n)}, messages)) break;
      for (const auto& m : messages) {
        if (m.type == sky::host::SkfType::kNotice) queue.post([&] { capturer.encodeNow(); });
        if (m.type == sky::host::SkfType::kInfo) {
          std::lock_guard lock(mutex);
          texts.emplace_back(m.text());
        }
        if (m.type != sky::host::SkfType::kVideo) continue;
        const auto pts = times.written();
        std::lock_guard lock(mutex);
        if (!measuring) continue;
        ++written;
        if (pts) latenciesMs.push_back(double(now - *pts) / 1e6);
      }
    }
  });
  capturer.start();
  std::this_thread::sleep_for(1s);  // the start and the first frames
  const size_t deliveredBefore = times.deliveredCount();
  const double cpuBefore = cpuSecondsOf(getpid());
  {
    std::lock_guard lock(mutex);
    measuring = true;
  }
  std::this_thread::sleep_for(seconds);
  const double cpu = cpuSecondsOf(getpid()) - cpuBefore;
  const size_t delivered = times.deliveredCount() - deliveredBefore;
  std::vector<double> latencies;
  size_t encoded;
  {
    std::lock_guard lock(mutex);
    measuring = false;
    latencies = latenciesMs;
    encoded = written;
  }
  const double span = double(seconds.count());
  std::printf("pipeline %dx%d of %s (%u), %.0f s\n", w, h, display->name.c_str(), display->id,
              span);
  {
    std::lock_guard lock(mutex);
    for (const auto& t : texts) std::printf("  said                 %s\n", t.c_str());
  }
  std::printf("  frames handed on/s   %.1f\n", double(delivered) / span);
  std::printf("  frames written/s     %.1f\n", double(encoded) / span);
  if (!latencies.empty()) {
    std::printf("  time to wire p50 ms  %.1f\n", percentile(latencies, 0.5));
    std::printf("  time to wire p95 ms  %.1f\n", percentile(latencies, 0.95));
  }
  if (encoded) std::printf("  CPU ms per frame     %.2f\n", cpu * 1000 / double(encoded));
  std::fflush(stdout);
  // The run ends as the product's does: by the process exit, with the queues
  // and the encoder still alive.
  std::_Exit(latencies.empty() ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: wayland_capture_bench helper|stream|pipeline <seconds> <w> <h>\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const auto seconds = std::chrono::seconds(std::stoi(argv[2]));
  if (mode == "helper") return runHelper(seconds, argv[3], argv[4]);
  if (mode == "stream") return runStream(seconds, std::stoi(argv[3]), std::stoi(argv[4]));
  if (mode == "pipeline") return runPipeline(seconds, std::stoi(argv[3]), std::stoi(argv[4]));
  return 2;
}
