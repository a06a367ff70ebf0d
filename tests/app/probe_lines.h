#pragma once
// What every run of the built helper's `probe` shows, in any session.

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

}  // namespace sky::test
