#pragma once
// Stand-ins for a platform service that this build or this session cannot
// provide, so that a capture run reports the gap through its usual texts and
// exit codes instead of failing in some other way.
//
//   auto screens = platform.screenSource ? platform.screenSource() : nullptr;
//   if (!screens) screens = std::make_unique<UnavailableScreenSource>();

#include "capture/screen_source.h"
#include "encode/h264_session.h"

namespace sky {

// The displays cannot be listed ("screen capture unavailable"), so the start
// reports "ERR capture ..." (or "ERR noperm ...") and exit code 2.
class UnavailableScreenSource final : public ScreenSource {
 public:
  DisplayList listDisplays() override;
  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo& display, const StreamConfig& config,
                                             ScreenStreamObserver& observer,
                                             TaskQueue& queue) override;
};

// Every creation fails with status -1, so the encoder reports "ERR encoder -1"
// and exit code 4.
class UnavailableH264Sessions final : public H264SessionFactory {
 public:
  Result<std::unique_ptr<H264Session>> create(const H264Config& config,
                                              EncodedFrameHandler onFrame) override;
};

}  // namespace sky
