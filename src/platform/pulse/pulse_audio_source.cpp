#include "platform/pulse/pulse_audio_source.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pulse/pulse_client.h"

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
  void close();
  void onReadable();
  void deliver(const float* samples, size_t frames);
  // Loop's lock held: a context or stream that fails once running is the
  // server gone (or our recording killed), told to the observer once.
  void checkRunning();

  static void onStreamStateChanged(pa_stream*, void* self) {
    auto* source = static_cast<PulseAudioSource*>(self);
    source->checkRunning();
    source->client_.signal();
  }

  const uint32_t rate_;
  const uint8_t channels_;
  AudioObserver& observer_;
  TaskQueue& queue_;
  // Released by close(), loop stopped first.
  PulseClient client_;
  PulseStream stream_;
  // Guarded by the loop's lock.
  bool running_ = false;  // from a successful open until close
  pa_sample_spec actual_{};
};

std::optional<Error> PulseAudioSource::open() {
  if (client_.connected()) return Error(AudioErrc::kAlreadyRunning);
  if (auto error = client_.connect([this] { checkRunning(); })) return error;

  PulseLock lock(client_.loop());
  PulseDeadline deadline(client_, kConnectTimeoutSeconds);
  if (!client_.waitUntilReady()) {
    return Error(AudioErrc::kServerUnreachable, ": " + client_.failure());
  }

  // The server's default sink, then that sink's monitor; the server's own
  // alias only when either cannot be had.
  const std::string sink = client_.serverFacts().defaultSink;
  std::string source = sink.empty() ? "" : client_.monitorOf(sink);
  if (source.empty()) source = kFallbackMonitor;

  pa_context* c = client_.context();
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
      !client_.waitFor([&] { return pa_stream_get_state(s) == PA_STREAM_READY; },
                       [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); })) {
    return Error(AudioErrc::kCannotRecord, " from " + source + ": " + client_.failure());
  }
  actual_ = *pa_stream_get_sample_spec(s);
  running_ = true;
  return std::nullopt;
}

void PulseAudioSource::checkRunning() {
  if (!running_) return;
  pa_context* c = client_.context();
  const bool contextGood = !c || PA_CONTEXT_IS_GOOD(pa_context_get_state(c));
  const bool streamGood = !stream_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()));
  if (contextGood && streamGood) return;
  running_ = false;
  queue_.post(
      [&observer = observer_] { observer.onAudioStopped(Error(AudioErrc::kConnectionLost)); });
}

void PulseAudioSource::close() {
  if (!client_.connected()) return;
  {
    // From here on the loop's callbacks post nothing more.
    PulseLock lock(client_.loop());
    running_ = false;
  }
  // The stream goes with the loop stopped, before its context.
  pa_threaded_mainloop_stop(client_.loop());
  stream_.reset();
  client_.close();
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

std::variant<AudioServerInfo, Error> PulseAudioSystem::describeServer() {
  PulseClient client;
  if (auto error = client.connect(nullptr)) return *error;
  PulseLock lock(client.loop());
  PulseDeadline deadline(client, kConnectTimeoutSeconds);
  if (!client.waitUntilReady()) {
    return Error(AudioErrc::kServerUnreachable, ": " + client.failure());
  }
  const PulseServerFacts facts = client.serverFacts();
  AudioServerInfo info{.server = facts.name, .defaultSink = facts.defaultSink};
  if (!facts.version.empty()) info.server += (info.server.empty() ? "" : " ") + facts.version;
  if (!facts.defaultSink.empty()) info.monitor = client.monitorOf(facts.defaultSink);
  return info;
}

std::unique_ptr<AudioSystem> makePulseAudioSystem() { return std::make_unique<PulseAudioSystem>(); }

}  // namespace sky
