// What each stage of the capture pipeline costs for one small change on a
// still screen, on the X display that DISPLAY names (bench/stage_costs.sh
// runs it):
//   stage_costs_bench <changes> <interval ms> <w> <h> <fps> <bitrate>
// The painter's "changes" mode draws a 64x64 square <changes> times,
// <interval ms> apart, and reports when the X server has drawn each one. In
// this process run the capture job's own pieces: the X11 stream, the
// Capturer with its x264 session, FramedOutput on a pipe, and the control
// input loop on another pipe, to which a reader here writes "E" for every
// frame-ready notice it reads, as the host does. The frame-time decorators
// stamp each frame; for every change, the first frame grabbed after it gives
//   capture        drawn -> the frame delivered on the capture queue
//                  (damage, grab, conversion, the post)
//   notice/answer  delivered -> the frame handed to the encoder session
//                  (the notice written and read, E written and read, the
//                  command run on the capture queue)
//   encode         handed to the session -> the encoded frame out of it
//   payload+write  encoded -> the video message's last byte read
// and glass-to-wire, drawn -> that last byte. The capture stage is also
// split at the grab's start (the frame's buffer time): a grab may start
// before the painter hears that the server drew, so its first part can be
// below zero. Printed: the median of each,
// their sum, and the glass-to-wire p50 and p95.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "channel/control_input_loop.h"
#include "channel/framed_output.h"
#include "compare/painter_changes.h"
#include "frame_time_decorators.h"
#include "host/skf_stream_reader.h"
#include "in_process_capture.h"
#include "platform/linux/linux_platform.h"
#include "runtime/background_executor.h"
#include "runtime/clock.h"
#include "runtime/huge_pages.h"
#include "runtime/serial_queue.h"
#include "services/platform.h"
#include "session_support/x_session.h"

namespace {

using namespace std::chrono_literals;
using sky::bench::firstDisplay;
using sky::bench::FrameStamps;
using sky::bench::percentile;

struct WrittenFrame {
  FrameStamps stamps;
  uint64_t wireNs = 0;
};

double ms(uint64_t from, uint64_t to) { return (double(to) - double(from)) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs("usage: stage_costs_bench <changes> <interval ms> <w> <h> <fps> <bitrate>\n",
               stderr);
    return 2;
  }
  const auto count = uint32_t(std::stoul(argv[1]));
  const auto intervalMs = uint32_t(std::stoul(argv[2]));
  const int32_t w = std::stoi(argv[3]), h = std::stoi(argv[4]), fps = std::stoi(argv[5]);
  const int64_t bitrate = std::stoll(argv[6]);

  sky::declineTransparentHugePages();  // as the capture job does
  const sky::Platform platform = sky::makeLinuxPlatform();
  sky::bench::FrameTimes times;
  sky::bench::NotingScreenSource screens(platform.screenSource(), times);
  sky::bench::NotingSessions sessions(platform.h264Sessions(), times);
  const auto display = firstDisplay(screens);
  if (!display) return std::fputs("no display listed\n", stderr), 1;
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return std::perror("pipe"), 1;
  const sky::ExitFn exit = [](int code) {
    if (code != 0) std::fprintf(stderr, "stage_costs_bench: the run ended with %d\n", code);
  };
  sky::bench::InProcessCapture job(screens, sessions, out[1], exit,
                                   {display->id, w, h, fps, bitrate});
  sky::SerialQueue& queue = job.queue;
  sky::Capturer& capturer = job.capturer;

  std::mutex mutex;
  std::vector<WrittenFrame> written;
  std::thread reader([&] {
    sky::host::SkfStreamReader parser;
    std::vector<sky::host::SkfMessage> messages;
    uint8_t chunk[1 << 16];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) {
      const uint64_t now = sky::nowNs();
      messages.clear();
      if (!parser.feed({chunk, size_t(n)}, messages)) break;
      for (const auto& m : messages) {
        if (m.type == sky::host::SkfType::kNotice && write(in[1], "E\n", 2) != 2) return;
        if (m.type != sky::host::SkfType::kVideo) continue;
        const auto stamps = times.writtenStamps();
        std::lock_guard lock(mutex);
        if (stamps && stamps->firstEncode) written.push_back({*stamps, now});
      }
    }
  });
  reader.detach();
  std::thread input([&] { sky::runControlInputLoop(in[0], queue, capturer, exit); });
  input.detach();
  capturer.start();
  std::this_thread::sleep_for(1s);  // the start, the first frame and its key frame

  std::string error;
  const auto changes = sky::compare::runPainterChanges(
      sky::test::painterPath(), count, intervalMs, {}, [] { return false; }, error);
  std::this_thread::sleep_for(200ms);  // the last change's frame on its way out
  if (changes.empty()) return std::fprintf(stderr, "painter: %s\n", error.c_str()), 1;

  std::vector<WrittenFrame> frames;
  {
    std::lock_guard lock(mutex);
    frames = written;
  }
  std::sort(frames.begin(), frames.end(),
            [](const auto& a, const auto& b) { return a.stamps.bufferNs < b.stamps.bufferNs; });
  // A grab may start a little before the painter's round trip to the server
  // returns, and still show the change: frames grabbed up to 5 ms before a
  // change's reported time belong to it.
  constexpr uint64_t kEarlyGrabNs = 5'000'000;
  std::vector<double> capture, toGrab, grab, round, encode, write, glass;
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint64_t from = changes[i].timeNs - kEarlyGrabNs;
    const uint64_t until =
        i + 1 < changes.size() ? changes[i + 1].timeNs - kEarlyGrabNs : UINT64_MAX;
    const auto f = std::find_if(frames.begin(), frames.end(), [&](const auto& x) {
      return x.stamps.bufferNs >= from && x.stamps.bufferNs < until;
    });
    if (f == frames.end()) continue;
    const uint64_t drawn = changes[i].timeNs;
    capture.push_back(ms(drawn, f->stamps.deliveredNs));
    toGrab.push_back(ms(drawn, f->stamps.bufferNs));
    grab.push_back(ms(f->stamps.bufferNs, f->stamps.deliveredNs));
    round.push_back(ms(f->stamps.deliveredNs, f->stamps.submittedNs));
    encode.push_back(ms(f->stamps.submittedNs, f->stamps.encodedNs));
    write.push_back(ms(f->stamps.encodedNs, f->wireNs));
    glass.push_back(ms(drawn, f->wireNs));
  }
  const double sum = percentile(capture, 0.5) + percentile(round, 0.5) + percentile(encode, 0.5) +
                     percentile(write, 0.5);
  std::printf("stage costs %dx%d@%d %lld bit/s: %zu of %zu changes matched\n", w, h, fps,
              static_cast<long long>(bitrate), glass.size(), changes.size());
  std::printf("  capture        p50 %6.2f ms  p95 %6.2f ms\n", percentile(capture, 0.5),
              percentile(capture, 0.95));
  std::printf("    of it: drawn to the grab's start p50 %.2f ms, grab to delivered p50 %.2f ms\n",
              percentile(toGrab, 0.5), percentile(grab, 0.5));
  std::printf("  notice/answer  p50 %6.2f ms  p95 %6.2f ms\n", percentile(round, 0.5),
              percentile(round, 0.95));
  std::printf("  encode         p50 %6.2f ms  p95 %6.2f ms\n", percentile(encode, 0.5),
              percentile(encode, 0.95));
  std::printf("  payload+write  p50 %6.2f ms  p95 %6.2f ms\n", percentile(write, 0.5),
              percentile(write, 0.95));
  std::printf("  sum of p50s    %6.2f ms\n", sum);
  std::printf("  glass-to-wire  p50 %6.2f ms  p95 %6.2f ms  (%.2fx the sum)\n",
              percentile(glass, 0.5), percentile(glass, 0.95),
              sum > 0 ? percentile(glass, 0.5) / sum : 0);
  std::fflush(stdout);
  // The run ends as the product's does: by the process exit, with the queues
  // and the encoder still alive.
  std::_Exit(glass.empty() ? 1 : 0);
}
