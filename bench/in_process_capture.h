// The capture job's own pieces in a benchmark's process: a Capturer with its
// queues and clock, writing framed messages to a pipe the benchmark reads as
// the host would. What the benchmark measures is its own business; this is
// the set-up they share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <future>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "capture/capturer.h"
#include "channel/framed_output.h"
#include "runtime/background_executor.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"

namespace sky::bench {

// The first display the source lists, waited for.
inline std::optional<DisplayInfo> firstDisplay(ScreenSource& screens) {
  std::promise<DisplayList> listed;
  screens.listDisplays([&](DisplayList l) { listed.set_value(std::move(l)); });
  const DisplayList displays = listed.get_future().get();
  const auto* found = std::get_if<std::vector<DisplayInfo>>(&displays);
  if (!found || found->empty()) return std::nullopt;
  return found->front();
}

// Nearest rank; 0 for no values.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

struct CaptureSettings {
  uint32_t displayId = 0;
  int32_t width = 0, height = 0, fps = 0;
  int64_t bitrate = 0;
};

// Members in the order the Capturer needs them built; it goes first on the way out.
struct InProcessCapture {
  InProcessCapture(ScreenSource& screens, H264SessionFactory& sessions, int writeFd,
                   const ExitFn& exit, const CaptureSettings& s)
      : output(writeFd, exit),
        queue("bench.capture"),
        audioQueue("bench.audio"),
        capturer(CapturerDeps{.screens = screens,
                              .audio = nullptr,
                              .encoder = {.sessions = sessions,
                                          .output = output,
                                          .exit = exit,
                                          .hostClock = clock},
                              .queue = queue,
                              .audioQueue = audioQueue,
                              .clock = clock,
                              .tasks = BackgroundExecutor::shared(),
                              .output = output,
                              .exit = exit},
                 s.displayId, s.width, s.height, s.fps, s.bitrate, false) {}

  FramedOutput output;
  SerialQueue queue, audioQueue;
  MonotonicClock clock;
  Capturer capturer;
};

}  // namespace sky::bench
