// Our helper, driven by the reference host's session with policy E.
#include <signal.h>

#include <mutex>

#include "compare/capture_run.h"
#include "host/helper_session.h"

namespace sky::compare {
namespace {

using namespace std::chrono_literals;
using host::HelperSession;
using host::SkfMessage;
using host::SkfType;

class HelperCaptureRun final : public CaptureRun {
 public:
  // Only stores the plan; nothing runs until start() succeeds, and the other methods rely on the
  // session it creates.
  explicit HelperCaptureRun(StopPlan plan) : plan_(std::move(plan)) {}

  bool start(const std::vector<std::string>& argv, std::string& error) {
    // The session's thread can call onMessage before session_ is assigned here, so onMessage must
    // use only the members under mutex_, not session_.
    session_ = HelperSession::start(
        {.argv = argv,
         .policy = {.kind = host::NoticePolicy::Kind::kEncodeEvery},
         .events = {.onMessage = [this](const SkfMessage& m, uint64_t t) { onMessage(m, t); }}},
        error);
    // On false the object must be dropped: pid(), ended(), stop() and diagnostics() all
    // dereference session_ without a check.
    return session_ != nullptr;
  }

  pid_t pid() const override { return session_->pid(); }

  size_t frameCount() const override {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

  // A wait of 0 ms is a poll: it returns at once, with a value only if the helper has already
  // exited.
  bool ended() const override { return session_->waitFor(0ms).has_value(); }

  std::string stop() override {
    if (outcome_) return *outcome_;
    // Q ends a capture within about a second; the end of its input at once.
    std::optional<host::ExitStatus> status;
    // escalateStop takes two callbacks, one that performs a step and one that waits for its
    // effect. The waiting one also leaves the exit status in `status`, so an ended helper needs no
    // second wait below.
    const Escalation e = escalateStop(
        plan_, [this](StopAction a) { act(a); },
        [&](std::chrono::milliseconds patience) {
          status = session_->waitFor(patience);
          return status.has_value();
        });
    stoppedBy_ = escalationName(plan_, e);
    if (!status) status = session_->wait();  // it outlived SIGKILL: only the kernel is left
    std::string problem;
    if (!status->exited() || status->code != 0) problem = "the helper ended with " + status->text();
    const std::string streamError = session_->streamError();
    // Both troubles are kept: a bad exit and a broken stream are joined with "; ", and a clean
    // exit with a broken stream still gives a non-empty result.
    if (!streamError.empty()) problem += (problem.empty() ? "" : "; ") + streamError;
    // Set even when the text is empty: the optional having a value is what marks the stop as done
    // and makes later calls return early.
    outcome_ = problem;
    return problem;
  }

  std::string stoppedBy() const override { return stoppedBy_; }

  std::vector<ArrivedFrame> frames() const override {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  std::vector<uint8_t> stream() const override {
    std::lock_guard lock(mutex_);
    return stream_;
  }

  std::string diagnostics() const override {
    // The session's text is fetched before mutex_ is taken, so this lock is never held across a
    // call into the session.
    std::string text = session_->errorOutput();
    std::lock_guard lock(mutex_);
    for (const std::string& t : texts_) text += (text.empty() ? "" : "\n") + t;
    return text;
  }

 private:
  void act(StopAction a) {
    switch (a) {
      case StopAction::kQuitCommand:
        session_->quit();
        break;
      case StopAction::kCloseInput:
        session_->closeInput();
        break;
      case StopAction::kInterrupt:
        session_->signal(SIGINT);
        break;
      case StopAction::kTerminate:
        session_->signal(SIGTERM);
        break;
      case StopAction::kKill:
        session_->signal(SIGKILL);
        break;
    }
  }

  // On the session's reader thread.
  void onMessage(const SkfMessage& m, uint64_t receivedNs) {
    std::lock_guard lock(mutex_);
    // The first payload byte is the key flag. An empty payload is skipped, since size() - 1 would
    // wrap around and payload[0] would not exist.
    if (m.type == SkfType::kVideo && !m.payload.empty()) {
      // The offset is taken before the bytes are appended below. With 500 bytes in stream_ and a
      // payload of 101, the frame gets offset 500 and bytes 100, and the next one starts at 600.
      frames_.push_back({.offset = stream_.size(),
                         .bytes = m.payload.size() - 1,  // the Annex B bytes, without the flag
                         .arrivalNs = receivedNs,
                         .key = m.payload[0] == 1});
      stream_.insert(stream_.end(), m.payload.begin() + 1, m.payload.end());
    } else if (m.type == SkfType::kInfo && texts_.size() < 32) {
      // Only the first 32 texts are kept, which bounds the memory of a long run.
      texts_.emplace_back(m.text());
    }
  }

  mutable std::mutex mutex_;  // guards frames_, stream_ and texts_
  std::vector<ArrivedFrame> frames_;
  std::vector<uint8_t> stream_;
  std::vector<std::string> texts_;
  const StopPlan plan_;
  std::optional<std::string> outcome_;      // the caller's thread
  std::string stoppedBy_;                   // the caller's thread
  std::unique_ptr<HelperSession> session_;  // last: its thread calls onMessage
};

}  // namespace

std::unique_ptr<CaptureRun> startHelperCapture(const std::vector<std::string>& argv,
                                               std::string& error, StopPlan plan) {
  auto run = std::make_unique<HelperCaptureRun>(std::move(plan));
  if (!run->start(argv, error)) return nullptr;
  return run;
}

}  // namespace sky::compare
