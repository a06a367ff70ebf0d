#include "platform/linux/linux_screen_capture.h"

#include <string>

#include "platform/linux/audio_video_stream.h"
#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_displays.h"
#include "platform/x11/x11_screen_stream.h"

namespace sky {
namespace {

class LinuxScreenCapture final : public ScreenCaptureSystem {
 public:
  void getShareableContent(
      bool, bool,
      std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) override {
    // X11 has no desktop or off-screen windows to leave out: both flags are moot.
    auto displays = readX11Displays();
    if (!displays) {
      return done(std::nullopt, Error{std::string(kX11ErrorDomain), 3, std::string(kCannotOpenDisplay)});
    }
    done(ShareableContent{std::move(*displays)}, std::nullopt);
  }

  // libpulse is linked in; whether a server answers is the start's question.
  bool supportsAudioCapture() const override { return true; }

  std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                           const StreamConfiguration& configuration,
                                           StreamDelegate& delegate) override {
    auto screen = makeX11ScreenStream(filter, configuration, delegate);
    if (!configuration.capturesAudio) return screen;
    return std::make_unique<AudioVideoStream>(
        std::move(screen),
        makePulseAudioSource(configuration.sampleRate, configuration.channelCount));
  }
};

}  // namespace

std::unique_ptr<ScreenCaptureSystem> makeLinuxScreenCapture() {
  return std::make_unique<LinuxScreenCapture>();
}

}  // namespace sky
