#include "app/unavailable_services.h"

namespace sky {

void UnavailableScreenSource::listDisplays(std::function<void(DisplayList)> done) {
  done(Error(CaptureErrc::kScreenCaptureUnavailable));
}

std::unique_ptr<ScreenStream> UnavailableScreenSource::openStream(const DisplayInfo&,
                                                                  const StreamConfig&,
                                                                  ScreenStreamObserver&,
                                                                  TaskQueue&) {
  return nullptr;  // never reached: no display is listed to open a stream for
}

Result<std::unique_ptr<H264Session>> UnavailableH264Sessions::create(const H264Config&,
                                                                     EncodedFrameHandler) {
  return Error(EncoderErrc::kUnavailable);
}

}  // namespace sky
