#pragma once
// One stream made of two: the screen stream and a system-audio source, each
// serving its own output type.
//
//   AudioVideoStream stream(makeX11ScreenStream(...), makePulseAudioSource(48000, 2));
//   stream.addStreamOutput(out, StreamOutputType::kAudio, audioQueue);   // to the audio part
//
// The start starts the audio first (an unreachable audio server is the likely
// failure and costs nothing to undo), then the screen; if the screen fails,
// the audio is stopped again, so a failed start leaves nothing running.

#include <memory>

#include "capture/screen_capture.h"

namespace sky {

class AudioVideoStream final : public ScreenStream {
 public:
  AudioVideoStream(std::unique_ptr<ScreenStream> screen, std::unique_ptr<ScreenStream> audio);

  std::optional<Error> addStreamOutput(StreamOutput& output, StreamOutputType type,
                                       TaskQueue& queue) override;
  void startCapture(std::function<void(std::optional<Error>)> done) override;
  void stopCapture(std::function<void(std::optional<Error>)> done) override;

 private:
  std::unique_ptr<ScreenStream> screen_;
  std::unique_ptr<ScreenStream> audio_;
};

}  // namespace sky
