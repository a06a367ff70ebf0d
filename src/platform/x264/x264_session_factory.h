#pragma once
// H.264 sessions on libx264.
//
//   X264SessionFactory factory;
//   auto created = factory.create(config, [&](const EncodedFrame& f) { send(f); });
//   if (!created) ... EncoderErrc::kUnsupportedSession, kSizeBeyondLevel, kCannotOpen,
//   kOutOfResources
//
// A session is a CoalescingH264Session over one x264 encoder opened at
// creation with x264Parameters(config): frames are encoded on the session's
// own queue, in order, and each handler runs there. A key frame is an IDR
// with SPS and PPS in front, written by x264.

#include <memory>

#include "encode/h264_session.h"

namespace sky {

class X264SessionFactory final : public H264SessionFactory {
 public:
  Result<std::unique_ptr<H264Session>> create(const H264Config& config,
                                              EncodedFrameHandler onFrame) override;
};

std::unique_ptr<H264SessionFactory> makeX264SessionFactory();

}  // namespace sky
