#pragma once
// A scripted, recording screen capture system for the tests of the capture
// session.
//
//   FakeScreenCapture screens;
//   screens.setDisplays({{.displayID = 7}});
//   screens.failAddOutputWith(StreamOutputType::kAudio, {"Fake", 3, "no audio"});
//   ... the Capturer starts ...
//   auto stream = screens.lastStream();
//   stream->configuration().queueDepth;                  // 5
//   stream->deliver(StreamOutputType::kScreen, sample);  // posted onto the output's queue
//   stream->fireStopped({"Fake", 9, "display unplugged"});
//
// The script is read when a stream is made, so set it first. Completions run
// on the calling thread: at once, or, when held, when the test completes them.
// The record of each stream outlives the stream itself (`released()` tells).
//
// Threads: every member may be called from any thread; completions, outputs
// and the delegate are called with no lock of the fake held.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/screen_capture.h"

namespace sky::test {

class FakeScreenStream {
 public:
  struct AddedOutput {
    StreamOutputType type;
    StreamOutput* output;
    TaskQueue* queue;
  };
  using Completion = std::function<void(std::optional<Error>)>;

  const ContentFilter& filter() const { return filter_; }
  const StreamConfiguration& configuration() const { return configuration_; }
  std::vector<AddedOutput> outputs() const;
  int startCalls() const;
  int stopCalls() const;
  bool released() const;
  // The owner let the stream go while one of the stream's completions was
  // still running: a backend would be destroyed under its own call.
  bool releasedInsideCompletion() const;

  // Posts the sample onto the queue of the output added for `type`, to be
  // handed to that output with `rawType` (a platform may deliver types we do
  // not know). False when no output of that type was added.
  bool deliver(StreamOutputType type, SampleBuffer sample);
  bool deliverAs(StreamOutputType type, int rawType, SampleBuffer sample);
  // The stream stopped on its own: calls the delegate now, on this thread.
  void fireStopped(const Error& error);

  // Runs a held start or stop completion; false when none is held.
  bool completeStart(std::optional<Error> error = std::nullopt);
  bool completeStop(std::optional<Error> error = std::nullopt);

  // What the stream handed to the capture session does.
  struct Script;
  FakeScreenStream(ContentFilter filter, StreamConfiguration configuration,
                   StreamDelegate& delegate, std::shared_ptr<const Script> script);
  std::optional<Error> onAddStreamOutput(StreamOutput& output, StreamOutputType type,
                                         TaskQueue& queue);
  void onStartCapture(Completion done);
  void onStopCapture(Completion done);
  void onReleased();
  // Drops held completions (they may own the stream: a cycle otherwise).
  void dropHeldCompletions();

 private:
  // Takes the completion out under the lock and runs it outside.
  bool runHeld(Completion& held, std::optional<Error> error);
  void runCompletion(const Completion& done, std::optional<Error> error);

  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  StreamDelegate& delegate_;
  const std::shared_ptr<const Script> script_;

  mutable std::mutex lock_;
  std::vector<AddedOutput> outputs_;
  int startCalls_ = 0;
  int stopCalls_ = 0;
  bool released_ = false;
  int runningCompletions_ = 0;
  bool releasedInsideCompletion_ = false;
  Completion heldStart_;
  Completion heldStop_;
};

class FakeScreenCapture final : public ScreenCaptureSystem {
 public:
  struct ContentRequest {
    bool excludingDesktopWindows;
    bool onScreenWindowsOnly;
  };

  FakeScreenCapture();
  ~FakeScreenCapture() override;

  // The script. Displays default to one with id 1.
  void setDisplays(std::vector<ShareableDisplay> displays);
  void failContentWith(Error error);
  // Content requests answer with neither content nor error.
  void answerContentWithNothing();
  void setSupportsAudio(bool supported);
  // makeStream returns no stream (it records nothing then).
  void makeNoStreams();
  void failAddOutputWith(StreamOutputType type, Error error);
  void failStartWith(Error error);
  void failStopWith(Error error);
  // Start and stop completions wait for completeStart()/completeStop().
  void holdStartCompletion();
  void holdStopCompletion();

  std::vector<ContentRequest> contentRequests() const;
  std::vector<std::shared_ptr<FakeScreenStream>> streams() const;
  std::shared_ptr<FakeScreenStream> lastStream() const;

  void getShareableContent(
      bool excludingDesktopWindows, bool onScreenWindowsOnly,
      std::function<void(std::optional<ShareableContent>, std::optional<Error>)> done) override;
  bool supportsAudioCapture() const override;
  std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                           const StreamConfiguration& configuration,
                                           StreamDelegate& delegate) override;

 private:
  mutable std::mutex lock_;
  std::vector<ShareableDisplay> displays_;
  std::optional<Error> contentError_;
  bool contentAnswersNothing_ = false;
  bool supportsAudio_ = true;
  bool makesNoStreams_ = false;
  std::shared_ptr<FakeScreenStream::Script> script_;
  std::vector<ContentRequest> contentRequests_;
  std::vector<std::shared_ptr<FakeScreenStream>> streams_;
};

struct FakeScreenStream::Script {
  std::optional<Error> screenOutputError;
  std::optional<Error> audioOutputError;
  std::optional<Error> startError;
  std::optional<Error> stopError;
  bool holdStart = false;
  bool holdStop = false;
};

}  // namespace sky::test
