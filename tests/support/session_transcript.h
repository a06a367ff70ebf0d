#pragma once
// What a HelperSession reported, kept for a test to look at and wait on from
// its own thread.
//
//   SessionTranscript t;
//   auto session = HelperSession::start({.argv = ..., .events = t.events()}, error);
//   ASSERT_TRUE(t.waitFor([](const auto& r) { return countOf(r.messages, SkfType::kVideo) >= 5; },
//                         20s));
//   EXPECT_EQ(t.types(), "INIV");
//
// The session's reader thread records; any thread reads. A wait ends as soon
// as its condition holds, checked at every message.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <vector>

#include "host/helper_session.h"
#include "runtime/mutex.h"

namespace sky::host {

struct ReceivedMessage {
  SkfMessage message;
  uint64_t receivedNs = 0;  // hostNowNs() once its last byte was read
};

struct SentAnswer {
  char command = 'E';
  uint64_t sentNs = 0;
};

size_t countOf(const std::vector<ReceivedMessage>& messages, SkfType type);

// What a condition of SessionTranscript::waitFor looks at.
struct SessionRecord {
  std::vector<ReceivedMessage> messages;
  std::vector<SentAnswer> answers;
};

// Everything the session reported, as the reader thread delivered it.
class SessionTranscript {
 public:
  using Condition = std::function<bool(const SessionRecord&)>;

  HelperSession::Events events();

  // Runs `action` once, on the session's thread, at the next notice and
  // before the session answers it, with the number of answers sent so far: a
  // command it sends reaches the helper after those answers and before the
  // next one.
  void atNextNotice(std::function<void(size_t answersSent)> action);

  // True once `condition` holds for the messages so far; false after `timeout`.
  // The condition runs with the transcript locked: it must not call back.
  bool waitFor(const Condition& condition, std::chrono::milliseconds timeout) const;
  // Until the message count has reached `count`.
  bool waitForCount(size_t count, std::chrono::milliseconds timeout) const;

  std::vector<ReceivedMessage> received() const;
  std::vector<SkfMessage> messages() const;
  std::vector<SentAnswer> sentAnswers() const;
  // The answers' commands, one letter each.
  std::string answers() const;
  // The info texts, in order.
  std::vector<std::string> texts() const;
  // The sequence of types, one letter each: V video, N notice, I info, A audio.
  std::string types() const;

 private:
  mutable Mutex mutex_;
  mutable std::condition_variable grew_;
  SessionRecord record_ GUARDED_BY(mutex_);
  std::function<void(size_t)> atNextNotice_ GUARDED_BY(mutex_);
};

}  // namespace sky::host
