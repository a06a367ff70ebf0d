#pragma once
// What every run of the built helper's `probe` shows, in any session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_process.h"

namespace sky::test {

// Every line "key: value", and the keys in their order.
inline void expectWellFormedProbe(const RunResult& r) {
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  const std::regex line("[a-z-]+: .+");
  std::string keys;
  size_t start = 0;
  for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string text = r.out.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    const std::string key = text.substr(0, text.find(':'));
    if (!keys.ends_with(key + " ")) keys += key + " ";
  }
  EXPECT_EQ(start, r.out.size()) << "the last line has no line feed";
  EXPECT_EQ(keys,
            "backend display permission encoder audio-server audio-sink cursor clipboard-owner "
            "ibus ibus-engines file-manager ");
}

// What the lines of one test session say.
struct SessionProbe {
  const char* backend;      // the start of the backend's line
  const char* display;      // the one display's line
  const char* encoder;      // the encoder's line
  const char* audioServer;  // a pattern of the audio server's line
  const char* cursor;       // the start of the cursor's line
};

// Well-formed, and the session's backend, display, encoder, audio server and
// sink (scripts/with-session.sh's "cap_sink" in both sessions).
inline void expectProbeOfSession(const RunResult& r, const SessionProbe& s) {
  using ::testing::ContainsRegex;
  using ::testing::HasSubstr;
  expectWellFormedProbe(r);
  EXPECT_THAT(r.out, ::testing::StartsWith(std::string("backend: ") + s.backend));
  EXPECT_THAT(r.out, HasSubstr(std::string("\ndisplay: ") + s.display + "\n"));
  EXPECT_THAT(r.out, HasSubstr("\npermission: GRANTED\n"));
  EXPECT_THAT(r.out, HasSubstr(std::string("\nencoder: ") + s.encoder + "\n"));
  EXPECT_THAT(r.out, ContainsRegex(std::string("\naudio-server: ") + s.audioServer + "\n"));
  EXPECT_THAT(r.out,
              HasSubstr("\naudio-sink: cap_sink (audio records its monitor cap_sink.monitor)\n"));
  EXPECT_THAT(r.out, HasSubstr(std::string("\ncursor: ") + s.cursor));
}

}  // namespace sky::test
