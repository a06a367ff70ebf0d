#pragma once
// Stand-ins for a platform service that this build or this session cannot
// provide, so that a capture run reports the gap through its usual texts and
// exit codes instead of failing in some other way.
//
//   auto screens = platform.screenCapture ? platform.screenCapture() : nullptr;
//   if (!screens) screens = std::make_unique<UnavailableScreenCapture>();

#include "capture/screen_capture.h"
#include "encode/h264_session.h"

namespace sky {

// Every content request fails with "screen capture unavailable", so the start
// reports "ERR capture ..." (or "ERR noperm ...") and exit code 2.
class UnavailableScreenCapture final : public ScreenCaptureSystem {
 public:
  void getShareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly,
      std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) override;
  bool supportsAudioCapture() const override { return false; }
  std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                           const StreamConfiguration& configuration,
                                           StreamDelegate& delegate) override;
};

// Every creation fails with status -1, so the encoder reports "ERR encoder -1"
// and exit code 4.
class UnavailableH264Sessions final : public H264SessionFactory {
 public:
  H264SessionCreation create(const H264Config& config, EncodedFrameHandler onFrame) override;
};

}  // namespace sky
