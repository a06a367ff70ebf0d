#pragma once
// A scripted, recording compression session for the tests of the Encoder and
// of everything that drives one.
//
//   FakeCompressionSessionFactory sessions;
//   sessions.scriptCreations({{.status = -12902}});         // first attempt fails, second succeeds
//   Encoder encoder({sessions, output, exit, clock}, 1280, 720, 30, 2'000'000);
//   FakeCompressionSession& session = *sessions.lastSession();
//   session.properties();                                    // keys and values, in order
//   encoder.encode(frame);
//   session.frames()[0].forceKeyFrame;                      // true
//   session.completeFrame(0, 0, &sample);                   // runs the stored handler now
//
// Every creation attempt is recorded with its specification. Each attempt
// follows the next scripted outcome; once the script is used up, attempts
// succeed. An outcome may return a session together with a failure status, as
// a platform may; that session is recorded too (and `released()` tells whether
// its owner let it go).
//
// Threads: every member of both classes may be called from any thread. The
// session's record stays readable after the owner has destroyed the session
// it was handed (the factory keeps the record). completeFrame runs the handler
// on the calling thread with no lock of the fake held, so a handler may block
// (on a full pipe, for instance) without stalling the thread that encodes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "encode/compression_session.h"

namespace sky::test {

class FakeCompressionSession {
 public:
  struct Property {
    PropertyKey key;
    PropertyValue value;
  };
  struct Frame {
    PixelBufferRef pixels;
    MediaTime presentationTime;
    MediaTime duration;
    bool hadProperties = false;  // frame properties were passed at all
    bool forceKeyFrame = false;
    int32_t status = 0;          // what encodeFrame returned for it
  };

  // Statuses returned by the next encodeFrame calls, in order; afterwards 0.
  // A frame refused with a non-zero status is recorded but keeps no handler.
  void scriptEncodeStatuses(std::vector<int32_t> statuses);

  std::vector<Property> properties() const;
  int prepareCalls() const;
  // How many properties had been set when prepareToEncodeFrames was first called.
  std::optional<size_t> propertiesBeforePrepare() const;
  std::vector<Frame> frames() const;
  size_t frameCount() const;
  bool released() const;

  // Runs the handler of submitted frame `index` (counting every encodeFrame
  // call) with `status` and `sample` (may be null). False, and nothing run,
  // when there is no such frame, it was refused, or it was completed before.
  bool completeFrame(size_t index, int32_t status, const CompressedSample* sample);

  // Waits, bounded, until at least `count` frames were submitted; for tests
  // whose encoding runs on a real queue. False on timeout.
  bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;

  // The calls of the session handed to the owner.
  int32_t onSetProperty(PropertyKey key, const PropertyValue& value);
  int32_t onPrepare();
  int32_t onEncodeFrame(PixelBufferRef frame, MediaTime presentationTime, MediaTime duration,
                        const std::optional<FrameProperties>& properties,
                        CompressionOutputHandler handler);
  void onReleased();

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable framesChanged_;
  std::vector<Property> properties_;
  int prepareCalls_ = 0;
  std::optional<size_t> propertiesBeforePrepare_;
  std::vector<Frame> frames_;
  std::vector<CompressionOutputHandler> handlers_;  // one per frame; empty once run or refused
  std::vector<int32_t> encodeStatuses_;
  size_t nextEncodeStatus_ = 0;
  bool released_ = false;
};

class FakeCompressionSessionFactory final : public CompressionSessionFactory {
 public:
  struct Outcome {
    int32_t status = 0;
    bool returnsSession = true;
  };
  struct Attempt {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t codecType = 0;
    std::optional<EncoderSpecification> specification;
  };

  // Outcomes of the next creation attempts, in order.
  void scriptCreations(std::vector<Outcome> outcomes);

  CompressionSessionCreation create(int32_t width, int32_t height, uint32_t codecType,
                                    std::optional<EncoderSpecification> specification) override;

  std::vector<Attempt> attempts() const;
  // Every session handed out, in creation order.
  std::vector<std::shared_ptr<FakeCompressionSession>> sessions() const;
  // The last session handed out, or null.
  std::shared_ptr<FakeCompressionSession> lastSession() const;

 private:
  mutable std::mutex lock_;
  std::vector<Outcome> outcomes_;
  size_t nextOutcome_ = 0;
  std::vector<Attempt> attempts_;
  std::vector<std::shared_ptr<FakeCompressionSession>> sessions_;
};

}  // namespace sky::test
