#include "platform/pulse/pulse_audio_source.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pulse/pulse_handles.h"

namespace sky {
namespace {

constexpr int kConnectTimeoutSeconds = 5;
constexpr const char* kFallbackMonitor = "@DEFAULT_MONITOR@";

class PulseAudioSource final : public AudioSource {
 public:
  PulseAudioSource(uint32_t rate, uint8_t channels, AudioObserver& observer, TaskQueue& queue)
      : rate_(rate), channels_(channels), observer_(observer), queue_(queue) {}
  ~PulseAudioSource() override { close(); }

  void start(std::function<void(std::optional<Error>)> done) override {
    std::optional<Error> error = open();
    if (error) close();
    done(std::move(error));
  }

  void stop(std::function<void(std::optional<Error>)> done) override {
    close();
    done(std::nullopt);
  }

 private:
  std::optional<Error> open();
  // With the loop's lock held: waits until `ready` or failure or the deadline.
  template <typename Ready, typename Failed>
  bool waitFor(Ready ready, Failed failed);
  std::string monitorOfDefaultSink();
  void close();
  void onReadable();
  void deliver(const float* samples, size_t frames);
  // Loop's lock held: a context or stream that fails once running is the
  // server gone (or our recording killed), told to the observer once.
  void checkRunning();

  static void onStateChanged(pa_context*, void* self) {
    auto* source = static_cast<PulseAudioSource*>(self);
    source->checkRunning();
    source->signal();
  }
  static void onStreamStateChanged(pa_stream*, void* self) {
    auto* source = static_cast<PulseAudioSource*>(self);
    source->checkRunning();
    source->signal();
  }
  static void onDeadline(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* source = static_cast<PulseAudioSource*>(self);
    source->timedOut_ = true;
    source->signal();
  }
  void signal() { pa_threaded_mainloop_signal(mainloop_.get(), 0); }

  const uint32_t rate_;
  const uint8_t channels_;
  AudioObserver& observer_;
  TaskQueue& queue_;
  // Released by close(), loop stopped first.
  PulseMainloop mainloop_;
  PulseContext context_;
  PulseStream stream_;
  // Guarded by the loop's lock.
  bool timedOut_ = false;
  bool running_ = false;  // from a successful open until close
  pa_sample_spec actual_{};
};

template <typename Ready, typename Failed>
bool PulseAudioSource::waitFor(Ready ready, Failed failed) {
  while (!ready()) {
    if (failed() || timedOut_) return false;
    pa_threaded_mainloop_wait(mainloop_.get());
  }
  return true;
}

std::optional<Error> PulseAudioSource::open() {
  if (mainloop_) return Error(AudioErrc::kAlreadyRunning);
  mainloop_.reset(pa_threaded_mainloop_new());
  if (!mainloop_) return Error(AudioErrc::kCannotMakeMainLoop);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_.get());
  context_.reset(pa_context_new(api, "SkylanternCapture"));
  if (!context_) return Error(AudioErrc::kCannotMakeContext);
  pa_context_set_state_callback(context_.get(), onStateChanged, this);
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(AudioErrc::kServerUnreachable,
                 std::string(": ") + pa_strerror(pa_context_errno(context_.get())));
  }
  if (pa_threaded_mainloop_start(mainloop_.get()) < 0) {
    return Error(AudioErrc::kCannotStartMainLoop);
  }

  PulseLock lock(mainloop_.get());
  timeval deadline{};
  gettimeofday(&deadline, nullptr);
  deadline.tv_sec += kConnectTimeoutSeconds;
  pa_time_event* timer = api->time_new(api, &deadline, onDeadline, this);
  struct TimerFree {
    pa_mainloop_api* api;
    pa_time_event* timer;
    ~TimerFree() { api->time_free(timer); }
  } timerFree{api, timer};

  pa_context* c = context_.get();
  if (!waitFor([&] { return pa_context_get_state(c) == PA_CONTEXT_READY; },
               [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)); })) {
    return Error(AudioErrc::kServerUnreachable,
                 std::string(": ") + (timedOut_ ? "timed out" : pa_strerror(pa_context_errno(c))));
  }

  const std::string source = monitorOfDefaultSink();
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate_, channels_};
  stream_.reset(pa_stream_new(c, "system audio", &spec, nullptr));
  if (!stream_) {
    return Error(AudioErrc::kCannotRecord, std::string(": ") + pa_strerror(pa_context_errno(c)));
  }
  pa_stream* s = stream_.get();
  pa_stream_set_state_callback(s, onStreamStateChanged, this);
  pa_stream_set_read_callback(
      s, [](pa_stream*, size_t, void* self) { static_cast<PulseAudioSource*>(self)->onReadable(); },
      this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &spec));
  if (pa_stream_connect_record(s, source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0 ||
      !waitFor([&] { return pa_stream_get_state(s) == PA_STREAM_READY; },
               [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); })) {
    return Error(
        AudioErrc::kCannotRecord,
        " from " + source + ": " + (timedOut_ ? "timed out" : pa_strerror(pa_context_errno(c))));
  }
  actual_ = *pa_stream_get_sample_spec(s);
  running_ = true;
  return std::nullopt;
}

// Loop's lock held. The server's default sink, then that sink's monitor; the
// server's own alias only when either cannot be had.
std::string PulseAudioSource::monitorOfDefaultSink() {
  struct Answer {
    PulseAudioSource* source;
    std::string value;
    bool done = false;
  };
  auto await = [this](pa_operation* raw, Answer& answer) {
    PulseOperation op(raw);
    if (!op) return;
    waitFor([&] { return answer.done; },
            [&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
  };

  Answer sink{this};
  await(pa_context_get_server_info(
            context_.get(),
            [](pa_context*, const pa_server_info* info, void* data) {
              auto* a = static_cast<Answer*>(data);
              if (info && info->default_sink_name) a->value = info->default_sink_name;
              a->done = true;
              a->source->signal();
            },
            &sink),
        sink);
  if (sink.value.empty()) return kFallbackMonitor;

  Answer monitor{this};
  await(pa_context_get_sink_info_by_name(
            context_.get(), sink.value.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              auto* a = static_cast<Answer*>(data);
              if (eol == 0 && info && info->monitor_source_name && a->value.empty()) {
                a->value = info->monitor_source_name;
              }
              if (eol != 0) {
                a->done = true;
                a->source->signal();
              }
            },
            &monitor),
        monitor);
  return monitor.value.empty() ? kFallbackMonitor : monitor.value;
}

void PulseAudioSource::checkRunning() {
  if (!running_) return;
  const bool contextGood = !context_ || PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()));
  const bool streamGood = !stream_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()));
  if (contextGood && streamGood) return;
  running_ = false;
  queue_.post(
      [&observer = observer_] { observer.onAudioStopped(Error(AudioErrc::kConnectionLost)); });
}

void PulseAudioSource::close() {
  if (!mainloop_) return;
  {
    // From here on the loop's callbacks post nothing more.
    PulseLock lock(mainloop_.get());
    running_ = false;
  }
  pa_threaded_mainloop_stop(mainloop_.get());
  stream_.reset();
  context_.reset();
  mainloop_.reset();
}

// On the loop's thread, with its lock held.
void PulseAudioSource::onReadable() {
  pa_stream* s = stream_.get();
  const size_t frameBytes = pa_frame_size(&actual_);
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    // No data with a size is a hole in the recording: nothing to deliver.
    if (data && frameBytes > 0) deliver(static_cast<const float*>(data), bytes / frameBytes);
    pa_stream_drop(s);
  }
}

void PulseAudioSource::deliver(const float* samples, size_t frames) {
  // Once the end is told (or close began), nothing more goes to the observer.
  if (frames == 0 || !running_) return;
  const size_t channels = actual_.channels;
  // The server's buffer is valid only until the drop: one copy, then views.
  auto storage = std::make_shared<std::vector<float>>(samples, samples + frames * channels);
  for (size_t first = 0; first < frames; first += kPulseMaxFramesPerSample) {
    const auto count =
        static_cast<uint32_t>(std::min<size_t>(kPulseMaxFramesPerSample, frames - first));
    PcmView view{.stride = channels, .frameLength = count};
    for (size_t c = 0; c < channels; ++c)
      view.channels.push_back(storage->data() + first * channels + c);
    AudioBuffer buffer{.sampleRate = double(actual_.rate),
                       .channelCount = static_cast<uint32_t>(channels),
                       .pcm = std::move(view),
                       .storage = storage};
    observer_.onAudio(buffer);
  }
}

}  // namespace

// libpulse is not built with ThreadSanitizer: its own atomics order what its
// threads share, which the sanitizer cannot see. A sanitizer build of any
// program with this source would otherwise report races inside libpulse.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libpulse\n"; }
#endif

std::unique_ptr<AudioSource> PulseAudioSystem::open(const AudioConfig& config,
                                                    AudioObserver& observer, TaskQueue& queue) {
  const int32_t r = config.sampleRate;
  const int32_t n = config.channelCount;
  const auto rate = static_cast<uint32_t>(r > 0 && r <= 384000 ? r : 48000);
  const auto channels = static_cast<uint8_t>(n > 0 && n <= 8 ? n : 2);
  return std::make_unique<PulseAudioSource>(rate, channels, observer, queue);
}

std::unique_ptr<AudioSystem> makePulseAudioSystem() { return std::make_unique<PulseAudioSystem>(); }

}  // namespace sky
