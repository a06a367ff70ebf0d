/*
 * Checks the error value that carries a code from one of several domains, plus an optional detail.
 * From the code it derives a text for messages and a kind that tells the caller how to react.
 * Codes are compared together with their domain, because the enums of different domains reuse the
 * same numbers and even the same names.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace sky {
namespace {

TEST(ErrorTest, TextIsTheTablesTextThenTheDetail) {
  struct Case {
    Error error;
    std::string text;
  };
  // The detail is appended as it stands, with no separator added, so whoever creates the error
  // supplies the leading ": " or space.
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
  // The same enumerator name in another domain must not match either.
  EXPECT_FALSE(lost.is(PipeWireErrc::kConnectionLost));
  EXPECT_FALSE(lost.is(X11Errc::kDisplayDisconnected));
  EXPECT_NE(lost, Error(AudioErrc::kAlreadyRunning));
}

// What each error tells its caller to do next decides "ERR noperm" against
// "ERR capture" for a start, and what the portal keeps as its own failure.
TEST(ErrorTest, EachErrorSaysWhatItsCallerDoesNext) {
  const struct {
    Error error;
    ErrorKind kind;
  } cases[] = {
      {Error(CaptureErrc::kDisplayNotFound), ErrorKind::kFailed},
      {Error(X11Errc::kCannotOpenDisplay), ErrorKind::kFailed},
      {Error(PipeWireErrc::kStreamUnlinked, ": not linked again within 3 s"), ErrorKind::kFailed},
      {Error(PipeWireErrc::kScreenCastRefused), ErrorKind::kNotPermitted},
      {Error(PipeWireErrc::kNotGranted), ErrorKind::kNotPermitted},
      {Error(PipeWireErrc::kDialogUnanswered), ErrorKind::kNotPermitted},
      {Error(CaptureErrc::kNoDesktopScreenCapture), ErrorKind::kUnavailable},
      {Error(PipeWireErrc::kPortalFailed, ": it answered 2 to Start"), ErrorKind::kUnavailable},
      {Error(PipeWireErrc::kNoStreamOffered), ErrorKind::kUnavailable},
      {Error(EncoderErrc::kSizeBeyondLevel), ErrorKind::kUnavailable},
      {Error(PipeWireErrc::kPortalBusy), ErrorKind::kRetryLater},
      {outOfResources(Shortage::kThreads), ErrorKind::kRetryLater},
      {Error(EncoderErrc::kOutOfResources), ErrorKind::kRetryLater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text());
    EXPECT_EQ(c.error.kind(), c.kind);
  }
}

// The text is the bare number, with no words around it; the "ERR encoder " in front is added
// elsewhere.
TEST(ErrorTest, AnEncoderErrorShowsItsStatusNumber) {
  // Hosts match on the numbers ("ERR encoder -9"), not on a text of ours.
  EXPECT_EQ(Error(EncoderErrc::kOutOfResources).text(), "-9");
  EXPECT_EQ(Error(EncoderErrc::kBadFrame).text(), "-4");
  EXPECT_EQ(Error(EncoderErrc::kUnavailable).text(), "-1");
}

}  // namespace
}  // namespace sky
