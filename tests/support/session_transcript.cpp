/*
 * Keeps what the session's callbacks deliver in record_, under mutex_, and gives tests copies of
 * it or lets them wait for a condition. The callbacks from events() hold a pointer to this object,
 * so it must outlive their use and stay where it is.
 */
#include "support/session_transcript.h"

namespace sky::host {

size_t countOf(const std::vector<ReceivedMessage>& messages, SkfType type) {
  size_t n = 0;
  for (const auto& m : messages) n += m.message.type == type ? 1 : 0;
  return n;
}

HelperSession::Events SessionTranscript::events() {
  return {.onMessage =
              [this](const SkfMessage& m, uint64_t at) {
                std::function<void(size_t)> action;
                size_t answersSent = 0;
                {
                  MutexLock lock(mutex_);
                  record_.messages.push_back({m, at});
                  // The swap leaves atNextNotice_ empty, so an action runs for one notice only.
                  if (m.type == SkfType::kNotice) std::swap(action, atNextNotice_);
                  answersSent = record_.answers.size();
                }
                grew_.notify_all();
                // Runs with the mutex released, so the action may call the transcript, even
                // atNextNotice() to arm another. Waiters are notified earlier and may see the
                // notice before the action has run.
                if (action) action(answersSent);
              },
          .onAnswer =
              [this](const NoticeAnswerer::Answer& a, uint64_t at) {
                // Wakes no waiter: a condition on answers may be looked at again only with the
                // next message.
                MutexLock lock(mutex_);
                record_.answers.push_back({a.command, at});
              }};
}

void SessionTranscript::atNextNotice(std::function<void(size_t)> action) {
  MutexLock lock(mutex_);
  atNextNotice_ = std::move(action);
}

bool SessionTranscript::waitFor(const Condition& condition,
                                std::chrono::milliseconds timeout) const {
  MutexLock lock(mutex_);
  return lock.waitUntil(grew_, std::chrono::steady_clock::now() + timeout,
                        [&]() REQUIRES(mutex_) { return condition(record_); });
}

bool SessionTranscript::waitForCount(size_t count, std::chrono::milliseconds timeout) const {
  // At least, not exactly: several messages can arrive before the waiter gets to look.
  return waitFor([count](const SessionRecord& r) { return r.messages.size() >= count; }, timeout);
}

std::vector<ReceivedMessage> SessionTranscript::received() const {
  MutexLock lock(mutex_);
  return record_.messages;
}

std::vector<SkfMessage> SessionTranscript::messages() const {
  MutexLock lock(mutex_);
  std::vector<SkfMessage> out;
  for (const auto& m : record_.messages) out.push_back(m.message);
  return out;
}

std::vector<SentAnswer> SessionTranscript::sentAnswers() const {
  MutexLock lock(mutex_);
  return record_.answers;
}

std::string SessionTranscript::answers() const {
  std::string out;
  // sentAnswers() takes the lock and returns a copy, so this must not hold mutex_ itself.
  for (const auto& a : sentAnswers()) out += a.command;
  return out;
}

std::vector<std::string> SessionTranscript::texts() const {
  std::vector<std::string> out;
  for (const auto& m : messages())
    if (m.type == SkfType::kInfo) out.emplace_back(m.text());
  return out;
}

std::string SessionTranscript::types() const {
  std::string out;
  // The type's number is the index, so 1 gives V and 4 gives A; reordering the enum means
  // reordering this string.
  for (const auto& m : messages()) out += "?VNIA"[static_cast<int>(m.type)];
  return out;
}

}  // namespace sky::host
