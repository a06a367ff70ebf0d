#include <unistd.h>

#include <memory>
#include <thread>

#include "app/capture_arguments.h"
#include "app/job_table.h"
#include "app/unavailable_services.h"
#include "app/usage.h"
#include "capture/capturer.h"
#include "channel/control_input_loop.h"
#include "channel/framed_output.h"
#include "runtime/background_executor.h"
#include "runtime/clock.h"
#include "runtime/exit_deadline.h"
#include "runtime/huge_pages.h"
#include "runtime/process_exit.h"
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
  const ExitFn exit = realExit();
  auto screens = makeOrFallback<ScreenSource, UnavailableScreenSource>(platform.screenSource);
  std::unique_ptr<AudioSystem> audio = platform.audioSystem ? platform.audioSystem() : nullptr;
  auto sessions =
      makeOrFallback<H264SessionFactory, UnavailableH264Sessions>(platform.h264Sessions);
  // Asked afresh at the moment a start fails, on the thread that reports it.
  auto mayRecordScreen = [&platform] {
    if (!platform.screenAccess) return true;
    std::unique_ptr<ScreenAccess> access = platform.screenAccess();
    return !access || access->preflight();
  };

  SerialQueue queue("com.skylantern.capture");
  SerialQueue audioQueue("com.skylantern.audio");
  MonotonicClock clock;
  Capturer capturer(CapturerDeps{.screens = *screens,
                                 .audio = audio.get(),
                                 .encoder = EncoderDeps{.sessions = *sessions,
                                                        .output = output,
                                                        .exit = exit,
                                                        .hostClock = clock},
                                 .queue = queue,
                                 .audioQueue = audioQueue,
                                 .clock = clock,
                                 .tasks = BackgroundExecutor::shared(),
                                 .output = output,
                                 .exit = exit,
                                 .mayRecordScreen = mayRecordScreen},
                    settings.displayID, settings.width, settings.height, settings.fps,
                    settings.bitrate, settings.enableAudio);
  capturer.start();

  // The input thread starts the bound on `Q` itself: the capture queue may be
  // held up in a write to a host that has stopped reading, and then its stop
  // would never run.
  ExitDeadline quitBound(exit);
  // Started after `capturer` exists, so the loop always finds it.
  std::thread input([&] {
    runControlInputLoop(STDIN_FILENO, queue, capturer, exit, [&] { quitBound.arm(kQuitBound, 0); });
  });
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
