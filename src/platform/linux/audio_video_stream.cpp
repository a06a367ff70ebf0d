/*
 * Presents two capture streams as one. An output is registered with a single part, while start and
 * stop run through both as a chain of callbacks: the second part is called from the completion of
 * the first, and the caller's `done` runs at the end of the chain. The callbacks hold a bare
 * `this`, so the object has to outlive a start or stop in progress.
 */
#include "platform/linux/audio_video_stream.h"

#include <memory>

namespace sky {

AudioVideoStream::AudioVideoStream(std::unique_ptr<ScreenStream> screen,
                                   std::unique_ptr<ScreenStream> audio)
    : screen_(std::move(screen)), audio_(std::move(audio)) {}

std::optional<Error> AudioVideoStream::addStreamOutput(StreamOutput& output, StreamOutputType type,
                                                       TaskQueue& queue) {
  ScreenStream& part = type == StreamOutputType::kAudio ? *audio_ : *screen_;
  return part.addStreamOutput(output, type, queue);
}

void AudioVideoStream::startCapture(std::function<void(std::optional<Error>)> done) {
  // The parts may complete on other threads; the chain keeps `done` alive.
  auto finish = std::make_shared<std::function<void(std::optional<Error>)>>(std::move(done));
  audio_->startCapture([this, finish](std::optional<Error> audioError) {
    if (audioError) return (*finish)(std::move(audioError));
    screen_->startCapture([this, finish](std::optional<Error> screenError) {
      if (!screenError) return (*finish)(std::nullopt);
      // `done` gets the screen's error; how the undoing of the audio went is not passed on.
      audio_->stopCapture([finish, screenError](std::optional<Error>) { (*finish)(screenError); });
    });
  });
}

void AudioVideoStream::stopCapture(std::function<void(std::optional<Error>)> done) {
  auto finish = std::make_shared<std::function<void(std::optional<Error>)>>(std::move(done));
  // The reverse of the start order. The audio is stopped whether or not the screen reported an
  // error, and it is the screen's result that reaches `done`.
  screen_->stopCapture([this, finish](std::optional<Error> screenError) {
    audio_->stopCapture([finish, screenError](std::optional<Error>) { (*finish)(screenError); });
  });
}

}  // namespace sky
