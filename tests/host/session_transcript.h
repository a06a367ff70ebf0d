#pragma once
// What a HelperSession reported, kept for a test to look at from its own
// thread.
//
//   SessionTranscript t;
//   auto session = HelperSession::start({.argv = ..., .events = t.events()}, error);
//   EXPECT_EQ(t.types(), "INIV");

#include <mutex>
#include <string>
#include <vector>

#include "host/helper_session.h"

namespace sky::host {

// Everything the session reported, as the reader thread delivered it.
class SessionTranscript {
 public:
  HelperSession::Events events() {
    return {.onMessage =
                [this](const SkfMessage& m, uint64_t) {
                  std::lock_guard lock(mutex_);
                  messages_.push_back(m);
                },
            .onAnswer =
                [this](const NoticeAnswerer::Answer& a, uint64_t) {
                  std::lock_guard lock(mutex_);
                  answers_ += a.command;
                }};
  }
  std::vector<SkfMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::string answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages())
      if (m.type == SkfType::kInfo) out.emplace_back(m.text());
    return out;
  }
  // The sequence of types, one letter each: V video, N notice, I info, A audio.
  std::string types() const {
    std::string out;
    for (const auto& m : messages()) out += "?VNIA"[static_cast<int>(m.type)];
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SkfMessage> messages_;
  std::string answers_;
};

}  // namespace sky::host
