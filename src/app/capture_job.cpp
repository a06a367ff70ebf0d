#include <unistd.h>

#include <exception>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/capture_arguments.h"
#include "app/escaped_exception.h"
#include "app/job_table.h"
#include "app/unavailable_services.h"
#include "app/usage.h"
#include "capture/capturer.h"
#include "channel/control_input_loop.h"
#include "channel/framed_output.h"
#include "channel/run_outcome.h"
#include "runtime/background_executor.h"
#include "runtime/clock.h"
#include "runtime/exit_deadline.h"
#include "runtime/huge_pages.h"
#include "runtime/process_exit.h"
#include "runtime/resource_headroom.h"
#include "runtime/serial_queue.h"

namespace sky {
namespace {

using namespace std::chrono_literals;

// How long a run may go on after the host's `Q`.
constexpr auto kQuitBound = 1s;

template <typename Service, typename Fallback, typename Factory>
std::unique_ptr<Service> makeOrFallback(const Factory& factory) {
  std::unique_ptr<Service> service = factory ? factory() : nullptr;
  if (!service) service = std::make_unique<Fallback>();
  return service;
}

// Everything here is made once and released only by the process exit, which
// every end of the run goes through.
[[noreturn]] void runCapture(const CaptureSettings& settings, const Platform& platform) {
  // Before the encoder's buffers exist: most of each stays untouched.
  declineTransparentHugePages();
  FramedOutput& output = processOutput();
  endCaptureOnEscapedException(output);
  const ExitFn exit = realExit();
  auto screens = makeOrFallback<ScreenSource, UnavailableScreenSource>(platform.screenSource);
  std::unique_ptr<AudioSource> audio = platform.audioSource ? platform.audioSource() : nullptr;
  auto sessions =
      makeOrFallback<H264SessionFactory, UnavailableH264Sessions>(platform.h264Sessions);
  // Asked afresh at the moment a start fails, on the thread that reports it.
  auto mayRecordScreen = [&platform] {
    if (!platform.screenAccess) return true;
    std::unique_ptr<ScreenAccess> access = platform.screenAccess();
    return !access || access->preflight();
  };

  // Made in the order the run needs them; a machine short of memory or
  // threads may refuse any of them, and the host is told so before anything
  // has started.
  std::optional<SerialQueue> queue;
  std::optional<SerialQueue> audioQueue;
  MonotonicClock clock;
  std::optional<Capturer> capturer;
  // The input thread starts the bound on `Q` itself: the capture queue may be
  // held up in a write to a host that has stopped reading, and then its stop
  // would never run.
  ExitDeadline quitBound(exit);
  std::latch started(1);
  std::thread input;
  try {
    queue.emplace("com.skylantern.capture");
    audioQueue.emplace("com.skylantern.audio");
    Executor& tasks = BackgroundExecutor::shared();
    capturer.emplace(CapturerDeps{.screens = *screens,
                                  .audio = audio.get(),
                                  .encoder = EncoderDeps{.sessions = *sessions,
                                                         .output = output,
                                                         .exit = exit,
                                                         .hostClock = clock},
                                  .queue = *queue,
                                  .audioQueue = *audioQueue,
                                  .clock = clock,
                                  .tasks = tasks,
                                  .output = output,
                                  .exit = exit,
                                  .mayRecordScreen = mayRecordScreen,
                                  .shortageNow = resourceShortageNow},
                     settings);
    // Made before the start, so that a thread it cannot have fails the run
    // before anything has started; it reads only once the start is under way.
    input = std::thread([&] {
      started.wait();
      runControlInputLoop(STDIN_FILENO, *queue, *capturer, exit,
                          [&] { quitBound.arm(kQuitBound, exitCodeOf(RunOutcome::kEnded)); });
    });
    capturer->start();
  } catch (const std::exception& e) {
    report(output, exit, RunOutcome::kStartFailed, startErrorOf(e));
  }
  started.count_down();
  // The main thread has nothing more to do; the run ends by a process exit.
  for (;;) pause();
}

}  // namespace

int runCaptureJob(const JobContext& context) {
  auto settings = parseCaptureArguments(context.args);
  if (!settings) {
    writeUsage();
    return 1;
  }
  runCapture(*settings, context.platform);
}

}  // namespace sky
