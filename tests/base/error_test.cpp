#include "base/error.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

TEST(ErrorTest, TextIsTheTablesTextThenTheDetail) {
  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error(CaptureErrc::kDisplayNotFound), "display not found"},
      {Error(X11Errc::kConnectionLost), "X server connection lost"},
      {Error(AudioErrc::kServerUnreachable, ": Connection refused"),
       "audio server unreachable: Connection refused"},
      {Error(AudioErrc::kCannotRecord, " from cap_sink.monitor: No such entity"),
       "cannot record system audio from cap_sink.monitor: No such entity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ErrorTest, CodesOfDifferentDomainsNeverMatch) {
  // Both are the first code of their domain.
  const Error lost(X11Errc::kConnectionLost);
  EXPECT_TRUE(lost.is(X11Errc::kConnectionLost));
  EXPECT_FALSE(lost.is(CaptureErrc::kDisplayNotFound));
  EXPECT_FALSE(lost.is(PipeWireErrc::kConnectionLost));
  EXPECT_FALSE(lost.is(X11Errc::kDisplayDisconnected));
  EXPECT_NE(lost, Error(AudioErrc::kAlreadyRunning));
}

TEST(ErrorTest, EveryCodeHasItsOwnText) {
  // A code missing from the table would show "unknown error" to the host.
  for (uint8_t code = 0; code <= static_cast<uint8_t>(AudioErrc::kConnectionLost); ++code) {
    SCOPED_TRACE(int{code});
    EXPECT_NE(errorText(ErrorDomain::kAudio, code), "unknown error");
  }
  for (uint8_t code = 0; code <= static_cast<uint8_t>(X11Errc::kAlreadyRunning); ++code) {
    SCOPED_TRACE(int{code});
    EXPECT_NE(errorText(ErrorDomain::kX11, code), "unknown error");
  }
  EXPECT_EQ(errorText(ErrorDomain::kCapture, 200), "unknown error");
}

}  // namespace
}  // namespace sky
