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

CompressionSessionCreation UnavailableCompressionSessions::create(
    int32_t, int32_t, uint32_t, std::optional<EncoderSpecification>) {
  return CompressionSessionCreation{.status = -1, .session = nullptr};
}

}  // namespace sky
