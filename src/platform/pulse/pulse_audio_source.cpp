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

class PulseAudioStream final : public AudioStream {
 public:
  PulseAudioStream(uint32_t rate, uint8_t channels, AudioObserver& observer, TaskQueue& queue)
      : rate_(rate), channels_(channels), observer_(observer), queue_(queue) {}
  ~PulseAudioStream() override { close(); }

  // Once, before the stream is handed out.
  Result<> start() {
    Result<> opened = open();
    if (!opened) close();
    return opened;
  }

 private:
  Result<> open();
  void close();
  void onReadable() REQUIRES(client_.loopLock);
  void deliver(const float* samples, size_t frames) REQUIRES(client_.loopLock);
  // A context or stream that fails once running is the server gone (or our
  // recording killed), told to the observer once.
  void checkRunning() REQUIRES(client_.loopLock);

  static void onStreamStateChanged(pa_stream*, void* self) {
    auto* source = static_cast<PulseAudioStream*>(self);
    source->client_.loopLock.heldByLoop();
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
  bool running_ GUARDED_BY(client_.loopLock) = false;  // from a successful open until close
  pa_sample_spec actual_ GUARDED_BY(client_.loopLock){};
};

Result<> PulseAudioStream::open() {
  Result<> connected = client_.connect([this] {
    client_.loopLock.heldByLoop();
    checkRunning();
  });
  if (!connected) return connected;

  PulseLock lock(client_.loopLock);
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
      s,
      [](pa_stream*, size_t, void* self) {
        auto* stream = static_cast<PulseAudioStream*>(self);
        stream->client_.loopLock.heldByLoop();
        stream->onReadable();
      },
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
  return {};
}

void PulseAudioStream::checkRunning() {
  if (!running_) return;
  pa_context* c = client_.context();
  const bool contextGood = !c || PA_CONTEXT_IS_GOOD(pa_context_get_state(c));
  const bool streamGood = !stream_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()));
  if (contextGood && streamGood) return;
  running_ = false;
  queue_.post(
      [&observer = observer_] { observer.onAudioStopped(Error(AudioErrc::kConnectionLost)); });
}

void PulseAudioStream::close() {
  if (!client_.connected()) return;
  {
    // From here on the loop's callbacks post nothing more.
    PulseLock lock(client_.loopLock);
    running_ = false;
  }
  // The stream goes with the loop stopped, before its context.
  pa_threaded_mainloop_stop(client_.loop());
  stream_.reset();
  client_.close();
}

// On the loop's thread, with its lock held.
void PulseAudioStream::onReadable() {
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

void PulseAudioStream::deliver(const float* samples, size_t frames) {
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

Result<std::unique_ptr<AudioStream>> PulseAudioSource::open(const AudioConfig& config,
                                                            AudioObserver& observer,
                                                            TaskQueue& queue) {
  const int32_t r = config.sampleRate;
  const int32_t n = config.channelCount;
  const auto rate = static_cast<uint32_t>(r > 0 && r <= 384000 ? r : 48000);
  const auto channels = static_cast<uint8_t>(n > 0 && n <= 8 ? n : 2);
  auto stream = std::make_unique<PulseAudioStream>(rate, channels, observer, queue);
  if (Result<> started = stream->start(); !started) return started.error();
  return std::unique_ptr<AudioStream>(std::move(stream));
}

Result<AudioServerInfo> PulseAudioSource::describeServer() {
  PulseClient client;
  if (Result<> connected = client.connect(nullptr); !connected) return connected.error();
  PulseLock lock(client.loopLock);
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

std::unique_ptr<AudioSource> makePulseAudioSource() { return std::make_unique<PulseAudioSource>(); }

}  // namespace sky
