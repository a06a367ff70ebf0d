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

H264SessionCreation UnavailableH264Sessions::create(const H264Config&, EncodedFrameHandler) {
  return H264SessionCreation{.status = -1, .session = nullptr};
}

}  // namespace sky
