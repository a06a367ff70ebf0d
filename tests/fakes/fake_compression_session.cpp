/*
 * Stands in for a compression session and its factory, recording each call and answering with
 * scripted statuses. The factory keeps a shared record of each session it makes, while the owner
 * gets a thin wrapper that forwards to it. A submitted frame stays open until the test calls
 * completeFrame with its index, which runs the output handler on the test's thread. Each record
 * and the factory guard their state with a lock of their own, and getters return copies.
 */
#include "fakes/fake_compression_session.h"

#include <utility>

namespace sky::test {
namespace {

// What the owner holds: forwards to the record, which outlives it.
class RecordedCompressionSession final : public CompressionSession {
 public:
  explicit RecordedCompressionSession(std::shared_ptr<FakeCompressionSession> record)
      : record_(std::move(record)) {}
  // Only the wrapper dies here; the record notes the release and stays readable through the
  // factory.
  ~RecordedCompressionSession() override { record_->onReleased(); }

  int32_t setProperty(PropertyKey key, const PropertyValue& value) override {
    return record_->onSetProperty(key, value);
  }
  int32_t prepareToEncodeFrames() override { return record_->onPrepare(); }
  int32_t encodeFrame(PixelBufferRef frame, MediaTime presentationTime, MediaTime duration,
                      std::optional<FrameProperties> properties,
                      CompressionOutputHandler handler) override {
    return record_->onEncodeFrame(std::move(frame), presentationTime, duration, properties,
                                  std::move(handler));
  }

 private:
  std::shared_ptr<FakeCompressionSession> record_;
};

}  // namespace

// Replaces what was left of an earlier script and starts from its first entry, so the next
// submission takes statuses[0].
void FakeCompressionSession::scriptEncodeStatuses(std::vector<int32_t> statuses) {
  std::lock_guard guard(lock_);
  encodeStatuses_ = std::move(statuses);
  nextEncodeStatus_ = 0;
}

std::vector<FakeCompressionSession::Property> FakeCompressionSession::properties() const {
  std::lock_guard guard(lock_);
  return properties_;
}

int FakeCompressionSession::prepareCalls() const {
  std::lock_guard guard(lock_);
  return prepareCalls_;
}

std::optional<size_t> FakeCompressionSession::propertiesBeforePrepare() const {
  std::lock_guard guard(lock_);
  return propertiesBeforePrepare_;
}

std::vector<FakeCompressionSession::Frame> FakeCompressionSession::frames() const {
  std::lock_guard guard(lock_);
  return frames_;
}

size_t FakeCompressionSession::frameCount() const {
  std::lock_guard guard(lock_);
  return frames_.size();
}

bool FakeCompressionSession::released() const {
  std::lock_guard guard(lock_);
  return released_;
}

// Answers false for an index not yet submitted, a refused frame or one already completed. The
// release is not checked, so an open frame can still complete after the owner has dropped its
// session.
bool FakeCompressionSession::completeFrame(size_t index, int32_t status,
                                           const CompressedSample* sample) {
  CompressionOutputHandler handler;
  {
    std::lock_guard guard(lock_);
    if (index >= handlers_.size() || !handlers_[index]) return false;
    // Taking the handler out under the lock ensures that it runs at most once, even if two threads
    // complete the same frame.
    handler = std::exchange(handlers_[index], nullptr);
  }
  // Runs without the lock, so the handler may submit another frame or query this record.
  handler(status, sample);
  return true;
}

bool FakeCompressionSession::waitForFrames(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  // Returns at once if enough frames are already there, and false if the time runs out first.
  // Refused frames count as well, since they are recorded too.
  return framesChanged_.wait_for(guard, timeout, [&] { return frames_.size() >= count; });
}

int32_t FakeCompressionSession::onSetProperty(PropertyKey key, const PropertyValue& value) {
  std::lock_guard guard(lock_);
  properties_.push_back({key, value});
  return 0;
}

int32_t FakeCompressionSession::onPrepare() {
  std::lock_guard guard(lock_);
  // Only the first prepare takes the count: with three properties set before it the value stays 3,
  // whatever is set or prepared later. Before any prepare it is empty.
  if (prepareCalls_++ == 0) propertiesBeforePrepare_ = properties_.size();
  return 0;
}

int32_t FakeCompressionSession::onEncodeFrame(PixelBufferRef frame, MediaTime presentationTime,
                                              MediaTime duration,
                                              const std::optional<FrameProperties>& properties,
                                              CompressionOutputHandler handler) {
  int32_t status;
  {
    std::lock_guard guard(lock_);
    // Each submission uses up one entry, and those past the end succeed: with statuses {0, -5} the
    // first frame is accepted, the second gets -5 and the third 0.
    status = nextEncodeStatus_ < encodeStatuses_.size() ? encodeStatuses_[nextEncodeStatus_++] : 0;
    frames_.push_back(Frame{.pixels = std::move(frame),
                            .presentationTime = presentationTime,
                            .duration = duration,
                            .hadProperties = properties.has_value(),
                            .forceKeyFrame = properties && properties->forceKeyFrame,
                            .status = status});
    // A refused frame stores an empty handler instead of none, so that handlers_ and frames_ keep
    // the same indexes and completeFrame can tell it apart.
    handlers_.push_back(status == 0 ? std::move(handler) : nullptr);
  }
  // Wakes waitForFrames after the lock is released, so that a woken thread need not wait for it
  // again.
  framesChanged_.notify_all();
  return status;
}

void FakeCompressionSession::onReleased() {
  std::lock_guard guard(lock_);
  released_ = true;
}

void FakeCompressionSessionFactory::scriptCreations(std::vector<Outcome> outcomes) {
  std::lock_guard guard(lock_);
  outcomes_ = std::move(outcomes);
  nextOutcome_ = 0;
}

CompressionSessionCreation FakeCompressionSessionFactory::create(
    int32_t width, int32_t height, uint32_t codecType,
    std::optional<EncoderSpecification> specification) {
  std::lock_guard guard(lock_);
  // Recorded before the outcome is chosen, so attempts that yield no session are listed too.
  attempts_.push_back({width, height, codecType, specification});
  // Once the scripted outcomes are used up, each further attempt gets a default Outcome.
  Outcome outcome = nextOutcome_ < outcomes_.size() ? outcomes_[nextOutcome_++] : Outcome{};
  CompressionSessionCreation created{.status = outcome.status};
  // Status and session are scripted separately, so an outcome can pair an error status with a
  // session, or success with none.
  if (outcome.returnsSession) {
    auto record = std::make_shared<FakeCompressionSession>();
    sessions_.push_back(record);
    created.session = std::make_unique<RecordedCompressionSession>(record);
  }
  return created;
}

std::vector<FakeCompressionSessionFactory::Attempt> FakeCompressionSessionFactory::attempts() const {
  std::lock_guard guard(lock_);
  return attempts_;
}

std::vector<std::shared_ptr<FakeCompressionSession>> FakeCompressionSessionFactory::sessions()
    const {
  std::lock_guard guard(lock_);
  return sessions_;
}

std::shared_ptr<FakeCompressionSession> FakeCompressionSessionFactory::lastSession() const {
  std::lock_guard guard(lock_);
  return sessions_.empty() ? nullptr : sessions_.back();
}

}  // namespace sky::test
