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
      {Error(CaptureErrc::kNoDesktopScreenCapture), "screen capture unavailable on this desktop"},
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
  const struct {
    ErrorDomain domain;
    uint8_t last;
  } domains[] = {
      {ErrorDomain::kCapture, static_cast<uint8_t>(CaptureErrc::kNoDesktopScreenCapture)},
      {ErrorDomain::kX11, static_cast<uint8_t>(X11Errc::kAlreadyRunning)},
      {ErrorDomain::kAudio, static_cast<uint8_t>(AudioErrc::kConnectionLost)},
      {ErrorDomain::kPipeWire, static_cast<uint8_t>(PipeWireErrc::kStreamUnlinked)},
  };
  for (const auto& d : domains) {
    for (uint8_t code = 0; code <= d.last; ++code) {
      SCOPED_TRACE(testing::Message() << int(d.domain) << "/" << int{code});
      EXPECT_NE(errorText(d.domain, code), "unknown error");
    }
  }
  EXPECT_EQ(errorText(ErrorDomain::kCapture, 200), "unknown error");
}

}  // namespace
}  // namespace sky
