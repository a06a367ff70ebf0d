#include "platform/x264/x264_session_factory.h"

#include <cerrno>
#include <exception>

#include "base/error.h"
#include "platform/x264/coalescing_h264_session.h"
#include "platform/x264/x264_encode_step.h"
#include "platform/x264/x264_parameters.h"
#include "platform/x264/x264_thread_count.h"

namespace sky {

Result<std::unique_ptr<H264Session>> X264SessionFactory::create(const H264Config& config,
                                                                EncodedFrameHandler onFrame) {
  const Size size = config.size;
  // 4:2:0 needs even sizes.
  if (size.width < 2 || size.height < 2 || size.width % 2 != 0 || size.height % 2 != 0) {
    return Error(EncoderErrc::kUnsupportedSession);
  }
  // Checked before x264 allocates anything for such a frame.
  if (!fitsLargestH264Level(size)) return Error(EncoderErrc::kSizeBeyondLevel);
  auto params = x264Parameters(config, {.hardwareThreads = usableCpuCount()});
  if (!params) return Error(EncoderErrc::kCannotOpen);
  // x264 says nothing of why it could not open, but its allocations leave
  // ENOMEM behind when they fail.
  errno = 0;
  auto step = X264EncodeStep::open(config, *params, std::move(onFrame));
  if (!step)
    return Error(errno == ENOMEM ? EncoderErrc::kOutOfResources : EncoderErrc::kCannotOpen);
  try {
    return std::make_unique<CoalescingH264Session>(size, std::move(step));
  } catch (const std::exception& e) {
    // Its queue (a thread, descriptors), or its memory.
    if (shortageOf(e)) return Error(EncoderErrc::kOutOfResources);
    throw;
  }
}

std::unique_ptr<H264SessionFactory> makeX264SessionFactory() {
  return std::make_unique<X264SessionFactory>();
}

}  // namespace sky
