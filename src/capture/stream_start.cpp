#include "capture/stream_start.h"

#include <algorithm>

namespace sky {
namespace {

// The rest of the start, once the content is known. Runs on the thread that
// delivered the content.
void startWithContent(ScreenCaptureSystem& system, const StreamStartRequest& request,
                      const ShareableContent& content, StreamStartDone done) {
  auto display =
      std::find_if(content.displays.begin(), content.displays.end(),
                   [&](const ShareableDisplay& d) { return d.displayID == request.displayID; });
  if (display == content.displays.end()) return done(nullptr, displayNotFoundError());

  const bool withAudio = system.supportsAudioCapture() && request.enableAudio;
  std::shared_ptr<ScreenStream> stream = system.makeStream(
      ContentFilter{*display},
      makeStreamConfiguration(request.width, request.height, request.fps, withAudio),
      request.delegate);
  // A backend that could not make one must not end the run in a crash.
  if (!stream) {
    return done(
        nullptr,
        Error{.domain = "Skylantern", .code = 3, .localizedDescription = "stream unavailable"});
  }
  if (auto error =
          stream->addStreamOutput(request.output, StreamOutputType::kScreen, request.screenQueue)) {
    return done(nullptr, std::move(error));
  }
  if (withAudio) {
    if (auto error =
            stream->addStreamOutput(request.output, StreamOutputType::kAudio, request.audioQueue)) {
      return done(nullptr, std::move(error));
    }
  }
  // The completion owns the stream while it starts and hands it on either
  // way: releasing it here would destroy the stream under its own call.
  ScreenStream& starting = *stream;
  starting.startCapture(
      [stream = std::move(stream), done = std::move(done)](std::optional<Error> error) mutable {
        done(std::move(stream), std::move(error));
      });
}

}  // namespace

StreamConfiguration makeStreamConfiguration(int64_t width, int64_t height, int64_t fps,
                                            bool withAudio) {
  StreamConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  configuration.minimumFrameInterval = MediaTime{1, static_cast<int32_t>(fps)};
  configuration.pixelFormat = kPixelFormat420f;
  configuration.showsCursor = false;
  configuration.queueDepth = 5;
  if (withAudio) {
    configuration.capturesAudio = true;
    configuration.sampleRate = 48000;
    configuration.channelCount = 2;
  }
  return configuration;
}

Error displayNotFoundError() {
  return Error{.domain = "Skylantern", .code = 1, .localizedDescription = "display not found"};
}

void startAsync(ScreenCaptureSystem& system, const StreamStartRequest& request,
                StreamStartDone done) {
  // The request holds references only; the session that made it outlives the start.
  system.getShareableContent(
      false, true,
      [&system, request, done = std::move(done)](std::optional<ShareableContent> content,
                                                 std::optional<Error> error) mutable {
        if (error) return done(nullptr, std::move(error));
        // No content and no error: nothing is shareable, so no display matches.
        startWithContent(system, request, content.value_or(ShareableContent{}), std::move(done));
      });
}

}  // namespace sky
