/*
 * Plays a scripted screen capture: the capture object answers content requests and makes streams,
 * each as a handle for the owner plus a shared record for the test. Calls on the handle reach the
 * record, which counts starts and stops and either runs the completion at once or holds it until
 * the test completes it. Samples go the other way, posted to the queue that was added with the
 * output. Stream settings are copied when a stream is made, so they must be set before makeStream.
 */
#include "fakes/fake_screen_capture.h"

namespace sky::test {
namespace {

// The stream the capture session owns: every call goes to its record.
class FakeScreenStreamHandle final : public ScreenStream {
 public:
  explicit FakeScreenStreamHandle(std::shared_ptr<FakeScreenStream> record)
      : record_(std::move(record)) {}
  // Only marks the record; the record itself lives on while the capture object shares it.
  ~FakeScreenStreamHandle() override { record_->onReleased(); }

  std::optional<Error> addStreamOutput(StreamOutput& output, StreamOutputType type,
                                       TaskQueue& queue) override {
    return record_->onAddStreamOutput(output, type, queue);
  }
  void startCapture(std::function<void(std::optional<Error>)> done) override {
    record_->onStartCapture(std::move(done));
  }
  void stopCapture(std::function<void(std::optional<Error>)> done) override {
    record_->onStopCapture(std::move(done));
  }

 private:
  std::shared_ptr<FakeScreenStream> record_;
};

}  // namespace

FakeScreenStream::FakeScreenStream(ContentFilter filter, StreamConfiguration configuration,
                                   StreamDelegate& delegate, std::shared_ptr<const Script> script)
    : filter_(std::move(filter)),
      configuration_(configuration),
      delegate_(delegate),
      script_(std::move(script)) {}

std::vector<FakeScreenStream::AddedOutput> FakeScreenStream::outputs() const {
  std::lock_guard guard(lock_);
  return outputs_;
}

int FakeScreenStream::startCalls() const {
  std::lock_guard guard(lock_);
  return startCalls_;
}

int FakeScreenStream::stopCalls() const {
  std::lock_guard guard(lock_);
  return stopCalls_;
}

bool FakeScreenStream::released() const {
  std::lock_guard guard(lock_);
  return released_;
}

bool FakeScreenStream::releasedInsideCompletion() const {
  std::lock_guard guard(lock_);
  return releasedInsideCompletion_;
}

bool FakeScreenStream::deliver(StreamOutputType type, SampleBuffer sample) {
  // Here the raw value matches the type. deliverAs lets a test pass an output a raw value that
  // differs from the type it was added for.
  return deliverAs(type, static_cast<int>(type), std::move(sample));
}

bool FakeScreenStream::deliverAs(StreamOutputType type, int rawType, SampleBuffer sample) {
  std::optional<AddedOutput> target;
  {
    std::lock_guard guard(lock_);
    for (const AddedOutput& added : outputs_) {
      // The loop does not stop at a match, so the output added last for a type receives the
      // sample.
      if (added.type == type) target = added;
    }
  }
  if (!target) return false;
  // True means the sample was queued, not that the output has seen it. The output is not owned
  // here and must outlive the task.
  target->queue->post([output = target->output, rawType, sample = std::move(sample)] {
    output->onSampleBuffer(rawType, sample);
  });
  return true;
}

// Calls the delegate directly on the test's thread, not through a queue, so the delegate must
// still exist.
void FakeScreenStream::fireStopped(const Error& error) { delegate_.onStreamStopped(error); }

bool FakeScreenStream::completeStart(std::optional<Error> error) {
  return runHeld(heldStart_, std::move(error));
}

bool FakeScreenStream::completeStop(std::optional<Error> error) {
  return runHeld(heldStop_, std::move(error));
}

bool FakeScreenStream::runHeld(Completion& held, std::optional<Error> error) {
  Completion done;
  {
    std::lock_guard guard(lock_);
    done = std::move(held);
    // Moving from a function does not guarantee that it is empty. Clearing it makes a second
    // completeStart find nothing and return false.
    held = nullptr;
  }
  if (!done) return false;
  runCompletion(done, std::move(error));
  return true;
}

void FakeScreenStream::runCompletion(const Completion& done, std::optional<Error> error) {
  {
    std::lock_guard guard(lock_);
    // The count lets onReleased notice a stream dropped during its completion. The lock is let go
    // around the call because such a release takes it again.
    ++runningCompletions_;
  }
  done(std::move(error));
  std::lock_guard guard(lock_);
  --runningCompletions_;
}

std::optional<Error> FakeScreenStream::onAddStreamOutput(StreamOutput& output,
                                                         StreamOutputType type, TaskQueue& queue) {
  // The script is read without the lock because a stream's copy is const and does not change. A
  // refused output is not recorded, so deliver will not find it.
  const auto& error =
      type == StreamOutputType::kScreen ? script_->screenOutputError : script_->audioOutputError;
  if (error) return error;
  std::lock_guard guard(lock_);
  outputs_.push_back({type, &output, &queue});
  return std::nullopt;
}

void FakeScreenStream::onStartCapture(Completion done) {
  {
    std::lock_guard guard(lock_);
    ++startCalls_;
    if (script_->holdStart) {
      // The start is counted although its completion waits. A further held start would replace
      // this one, so complete it first.
      heldStart_ = std::move(done);
      return;
    }
  }
  // Runs on the caller's thread before startCapture returns. The guard's block has ended by now
  // because runCompletion takes the lock itself.
  runCompletion(done, script_->startError);
}

void FakeScreenStream::onStopCapture(Completion done) {
  {
    std::lock_guard guard(lock_);
    ++stopCalls_;
    if (script_->holdStop) {
      heldStop_ = std::move(done);
      return;
    }
  }
  runCompletion(done, script_->stopError);
}

void FakeScreenStream::onReleased() {
  std::lock_guard guard(lock_);
  released_ = true;
  // Goes by the count alone, so a release on another thread while a completion runs also sets the
  // flag.
  if (runningCompletions_ > 0) releasedInsideCompletion_ = true;
}

// Breaks a possible ownership cycle: a held completion may own the handle, the handle owns the
// record, and the record owns the completion. The completions are destroyed without being run.
void FakeScreenStream::dropHeldCompletions() {
  Completion start;
  Completion stop;
  {
    std::lock_guard guard(lock_);
    start = std::move(heldStart_);
    stop = std::move(heldStop_);
    heldStart_ = nullptr;
    heldStop_ = nullptr;
  }
  // Destroyed here, outside the lock: one may hold the last reference to the stream.
}

FakeScreenCapture::FakeScreenCapture()
    : displays_{ShareableDisplay{.displayID = 1}},
      script_(std::make_shared<FakeScreenStream::Script>()) {}

FakeScreenCapture::~FakeScreenCapture() {
  // Works on a copy of the list, so the capture's lock is free while dropped completions destroy
  // what they own.
  for (const auto& stream : streams()) stream->dropHeldCompletions();
}

void FakeScreenCapture::setDisplays(std::vector<ShareableDisplay> displays) {
  std::lock_guard guard(lock_);
  displays_ = std::move(displays);
}

void FakeScreenCapture::failContentWith(Error error) {
  std::lock_guard guard(lock_);
  contentError_ = std::move(error);
}

void FakeScreenCapture::answerContentWithNothing() {
  std::lock_guard guard(lock_);
  contentAnswersNothing_ = true;
}

void FakeScreenCapture::setSupportsAudio(bool supported) {
  std::lock_guard guard(lock_);
  supportsAudio_ = supported;
}

void FakeScreenCapture::makeNoStreams() {
  std::lock_guard guard(lock_);
  makesNoStreams_ = true;
}

void FakeScreenCapture::failAddOutputWith(StreamOutputType type, Error error) {
  // Changes the capture's own script; a stream made earlier has its own copy and behaves as
  // before.
  std::lock_guard guard(lock_);
  (type == StreamOutputType::kScreen ? script_->screenOutputError : script_->audioOutputError) =
      std::move(error);
}

void FakeScreenCapture::failStartWith(Error error) {
  std::lock_guard guard(lock_);
  script_->startError = std::move(error);
}

void FakeScreenCapture::failStopWith(Error error) {
  std::lock_guard guard(lock_);
  script_->stopError = std::move(error);
}

void FakeScreenCapture::holdStartCompletion() {
  std::lock_guard guard(lock_);
  script_->holdStart = true;
}

void FakeScreenCapture::holdStopCompletion() {
  std::lock_guard guard(lock_);
  script_->holdStop = true;
}

std::vector<FakeScreenCapture::ContentRequest> FakeScreenCapture::contentRequests() const {
  std::lock_guard guard(lock_);
  return contentRequests_;
}

std::vector<std::shared_ptr<FakeScreenStream>> FakeScreenCapture::streams() const {
  std::lock_guard guard(lock_);
  return streams_;
}

std::shared_ptr<FakeScreenStream> FakeScreenCapture::lastStream() const {
  std::lock_guard guard(lock_);
  return streams_.empty() ? nullptr : streams_.back();
}

void FakeScreenCapture::getShareableContent(
    bool excludingDesktopWindows, bool onScreenWindowsOnly,
    std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) {
  std::optional<ShareableContent> content;
  std::optional<Error> error;
  {
    std::lock_guard guard(lock_);
    contentRequests_.push_back({excludingDesktopWindows, onScreenWindowsOnly});
    // A scripted error wins over the empty answer. With only the empty answer set, both content
    // and error stay empty.
    if (contentError_) {
      error = contentError_;
    } else if (!contentAnswersNothing_) {
      content = ShareableContent{displays_};
    }
  }
  // Runs before this method returns, with the lock released, so the callback may call makeStream
  // or the setters directly.
  done(std::move(content), std::move(error));
}

bool FakeScreenCapture::supportsAudioCapture() const {
  std::lock_guard guard(lock_);
  return supportsAudio_;
}

std::unique_ptr<ScreenStream> FakeScreenCapture::makeStream(
    const ContentFilter& filter, const StreamConfiguration& configuration,
    StreamDelegate& delegate) {
  std::lock_guard guard(lock_);
  // A refused stream leaves no record, so streams() and lastStream() are unchanged.
  if (makesNoStreams_) return nullptr;
  // Each stream keeps the script as it was when the stream was made.
  auto record = std::make_shared<FakeScreenStream>(
      filter, configuration, delegate, std::make_shared<const FakeScreenStream::Script>(*script_));
  streams_.push_back(record);
  // The record is shared by the list and the handle, which keeps it readable after the owner
  // destroys its stream.
  return std::make_unique<FakeScreenStreamHandle>(record);
}

}  // namespace sky::test
