#include "app/unavailable_services.h"

namespace sky {

void UnavailableScreenCapture::getShareableContent(
    bool, bool, std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) {
  done(std::nullopt, Error{.domain = "Skylantern",
                           .code = 2,
                           .localizedDescription = "screen capture unavailable"});
}

std::unique_ptr<ScreenStream> UnavailableScreenCapture::makeStream(const ContentFilter&,
                                                                   const StreamConfiguration&,
                                                                   StreamDelegate&) {
  return nullptr;  // never reached: no content, so no display to make a stream for
}

CompressionSessionCreation UnavailableCompressionSessions::create(
    int32_t, int32_t, uint32_t, std::optional<EncoderSpecification>) {
  return CompressionSessionCreation{.status = -1, .session = nullptr};
}

}  // namespace sky
