/*
 * Runs one question per service as a bounded task, gathers the answers into ProbeFacts and prints
 * them as text. Each helper calls its service's factory and turns a missing factory or a null
 * service into an ordinary answer, so that an absent service stays distinct from one that did not
 * reply in time. The tasks share one deadline, except the encoder's, which starts later because
 * its size comes from the display answer.
 */
#include "app/probe_job.h"

#include <cstdio>
#include <memory>

#include "app/capture_arguments.h"
#include "app/job_table.h"
#include "encode/encoder.h"
#include "runtime/bounded_task.h"

namespace sky {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The rate and bit rate the encoder is tried with: what a host asks for most.
constexpr int32_t kProbeFps = 30;
constexpr int64_t kProbeBitrate = 4'000'000;

// Asks with preflight(), as the permission-status job does, and not with request(). A missing
// factory and a null service both give offered = false.
PermissionProbe askPermission(const Platform& platform) {
  auto access = platform.screenAccess ? platform.screenAccess() : nullptr;
  if (!access) return {.offered = false};
  return {.granted = access->preflight()};
}

// At the first display's size as `capture` would make it, else a common one.
EncoderProbe openEncoder(const Platform& platform, const Probed<DisplayList>& displays) {
  EncoderProbe probe{.size = kProbeFallbackSize};
  // Two layers to unwrap: the optional is empty after a timeout, and the result inside it holds an
  // error when listing failed. Either one, or an empty list, leaves the fallback size in place.
  const std::vector<DisplayInfo>* listed = displays && *displays ? &displays->value() : nullptr;
  if (listed && !listed->empty()) {
    const Rect& first = listed->front().bounds;
    probe.size = {static_cast<int32_t>(normaliseDimension(first.width)),
                  static_cast<int32_t>(normaliseDimension(first.height))};
    probe.sizeOfFirstDisplay = true;
  }
  auto sessions = platform.h264Sessions ? platform.h264Sessions() : nullptr;
  if (!sessions) {
    // The same error that UnavailableH264Sessions returns.
    probe.opened = Error(EncoderErrc::kUnavailable);
    return probe;
  }
  // The handler discards its frames: the probe creates a session but gives it nothing to encode,
  // and the session is destroyed on return.
  Result<std::unique_ptr<H264Session>> created =
      createEncoderSession(*sessions, probe.size, kProbeFps, kProbeBitrate, [](auto&) {});
  if (!created) probe.opened = created.error();
  return probe;
}

// NotOffered means there is no audio source; Error means there is one, but it could not describe
// its server.
std::variant<AudioServerInfo, Error, NotOffered> describeAudio(const Platform& platform) {
  auto audio = platform.audioSource ? platform.audioSource() : nullptr;
  if (!audio) return NotOffered{"this build records no system audio"};
  Result<AudioServerInfo> described = audio->describeServer();
  if (!described) return described.error();
  return std::move(described).value();
}

// An empty name makes the report fall back to the process id alone.
std::string nameOf(const Platform& platform, int32_t processId) {
  return platform.processName ? platform.processName(processId) : std::string();
}

ClipboardProbe findClipboardOwner(const Platform& platform) {
  auto board = platform.pasteboard ? platform.pasteboard() : nullptr;
  if (!board) return {.owner = {.unreachable = "no clipboard in this session"}};
  ClipboardProbe probe{.owner = board->owner()};
  if (probe.owner.processId) probe.processName = nameOf(platform, *probe.owner.processId);
  return probe;
}

// Both questions run in one task, so if either call hangs, both ibus lines show no answer.
std::variant<InputSourcesProbe, NotOffered> listInputSources(const Platform& platform) {
  auto sources = platform.inputSources ? platform.inputSources() : nullptr;
  if (!sources) return NotOffered{"no IBus daemon answers"};
  return InputSourcesProbe{.current = sources->currentSource(),
                           .enabled = sources->enabledSources()};
}

// An empty list stands for a missing workspace as well as for no running file manager.
std::vector<FileManagerProcess> findFileManagers(const Platform& platform) {
  auto workspace = platform.workspace ? platform.workspace() : nullptr;
  std::vector<FileManagerProcess> found;
  if (!workspace) return found;
  for (int32_t id : workspace->fileManagerProcessIds()) found.push_back({id, nameOf(platform, id)});
  return found;
}

}  // namespace

ProbeFacts gatherProbeFacts(const Platform& platform, std::chrono::milliseconds bound) {
  // Every task holds its own copy: one left behind by the deadline keeps
  // running after this returns.
  auto shared = std::make_shared<const Platform>(platform);
  const auto on = [&shared]<typename Fn>(Fn fn) {
    using T = decltype(fn(*shared));
    return BoundedTask<T>([shared, fn] { return fn(*shared); });
  };
  // All at once, so that one frozen service costs the bound once.
  auto backend = on([](const Platform& p) {
    return p.screenBackend ? p.screenBackend() : ScreenBackendReport{.screen = "unknown"};
  });
  auto displays = on(listDisplaysOf);
  auto permission = on(askPermission);
  auto audio = on(describeAudio);
  auto clipboard = on(findClipboardOwner);
  auto inputSources = on(listInputSources);
  auto fileManager = on(findFileManagers);

  // With a bound of 5000 ms, a frozen display service is given up after 5 s and the encoder may
  // then take until about 10 s.
  const auto deadline = SteadyClock::now() + bound;
  ProbeFacts facts{.bound = bound};
  facts.displays = displays.resultBy(deadline);
  // The encoder waits for the displays (its size is the first one's), then
  // has a bound of its own.
  const auto encoderDeadline = SteadyClock::now() + bound;
  // The task takes a copy of the display answer because it may still be running after `facts` has
  // been returned.
  auto encoder =
      on([listed = facts.displays](const Platform& p) { return openEncoder(p, listed); });
  // The deadline is a fixed point in time, so waiting for one answer does not extend the wait for
  // the next.
  facts.backend = backend.resultBy(deadline);
  facts.permission = permission.resultBy(deadline);
  facts.audio = audio.resultBy(deadline);
  facts.clipboard = clipboard.resultBy(deadline);
  facts.inputSources = inputSources.resultBy(deadline);
  facts.fileManager = fileManager.resultBy(deadline);
  facts.encoder = encoder.resultBy(encoderDeadline);
  return facts;
}

int runProbeJob(const JobContext& context) {
  std::fputs(formatProbeReport(gatherProbeFacts(context.platform, kProbeBound)).c_str(), stdout);
  return 0;
}

}  // namespace sky
