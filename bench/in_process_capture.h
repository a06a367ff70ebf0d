// The capture job's own pieces in a benchmark's process: a Capturer with its
// queues and clock, writing framed messages to a pipe the benchmark reads as
// the host would. What the benchmark measures is its own business; this is
// the set-up they share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "capture/capturer.h"
#include "channel/framed_output.h"
#include "runtime/background_executor.h"
#include "runtime/clock.h"
#include "runtime/serial_queue.h"

namespace sky::bench {

// The first display the source lists.
inline std::optional<DisplayInfo> firstDisplay(ScreenSource& screens) {
  const DisplayList displays = screens.listDisplays();
  if (!displays || displays.value().empty()) return std::nullopt;
  return displays.value().front();
}

// Nearest rank; 0 for no values.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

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
                 s) {}

  FramedOutput output;
  SerialQueue queue, audioQueue;
  MonotonicClock clock;
  Capturer capturer;
};

}  // namespace sky::bench
