#pragma once
// H.264 compression sessions on libx264.
//
//   auto factory = makeX264CompressionSessionFactory();
//   auto created = factory->create(1280, 720, kCodecH264, EncoderSpecification{});
//   created.session->setProperty(PropertyKey::kAverageBitRate, int64_t{2'000'000});
//   created.session->prepareToEncodeFrames();        // opens the encoder
//   created.session->encodeFrame(frame, pts, kInvalidTime, {}, handler);
//
// Properties set before prepare configure the encoder that prepare opens; the
// rate properties set after it reach the running encoder before the next frame
// submitted (x264_encoder_reconfig); others are refused then. A creation with
// the low-latency encoder specification gets low-latency rate control; one
// without gets the plainer configuration.
//
// Frames are encoded on the session's own thread, in order; each handler runs
// there, never on the caller's thread. The output is 4-byte big-endian
// length-prefixed NAL units; SPS and PPS are in the format description only;
// NotSync is false exactly on IDR frames; a forced key frame is an IDR. When
// more than kX264MaxPendingFrames frames wait, encodeFrame refuses the frame
// with kX264TooManyPending instead of queueing it.
//
// The session's methods are called from one thread at a time (the capture
// queue). Destruction stops the thread; frames still waiting are dropped
// without their handlers running.

#include <memory>

#include "encode/compression_session.h"

namespace sky {

inline constexpr int kX264MaxPendingFrames = 3;

std::unique_ptr<CompressionSessionFactory> makeX264CompressionSessionFactory();

}  // namespace sky
