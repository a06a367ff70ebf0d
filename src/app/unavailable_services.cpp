/*
 * Each method ignores its arguments and returns a fixed error at once, so a caller goes down its
 * ordinary error path. No state is kept, and neither the stream observer nor the frame handler is
 * ever called.
 */
#include "app/unavailable_services.h"

namespace sky {

DisplayList UnavailableScreenSource::listDisplays() {
  return Error(CaptureErrc::kScreenCaptureUnavailable);
}

Result<std::unique_ptr<ScreenStream>> UnavailableScreenSource::open(const DisplayInfo&,
                                                                    const StreamConfig&,
                                                                    ScreenStreamObserver&,
                                                                    TaskQueue&) {
  return Error(CaptureErrc::kScreenCaptureUnavailable);
}

Result<std::unique_ptr<H264Session>> UnavailableH264Sessions::create(const H264Config&,
                                                                     EncodedFrameHandler) {
  return Error(EncoderErrc::kUnavailable);
}

}  // namespace sky
