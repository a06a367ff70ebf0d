// The built helper on the desktop portal's path against a fake portal on a
// private bus: what `permission-request` and `capture` say when the portal is
// missing, cannot cast a monitor, fails on its own or is refused, that a
// stored token the portal knows is granted without a dialog, and that starts
// at once take turns. No compositor.
#include "platform_pipewire/portal_answers_fixture.h"

namespace sky::portal_test {
namespace {

// Nothing to grant and nothing to ask: the host is never sent to
// permission-request, and the portal is never asked to share.
TEST_F(PortalAnswersTest, ADesktopThatCannotCastSaysSoAndIsNeverAsked) {
  const struct {
    const char* name;
    std::optional<test::FakePortalScript> portal;
    std::string text;
  } cases[] = {
      {.name = "no portal on the bus", .portal = std::nullopt, .text = kUnavailable},
      {.name = "a portal without a screen cast",
       .portal = test::FakePortalScript{.screenCast = false},
       .text = kUnavailable},
      {.name = "windows only",
       .portal = test::FakePortalScript{.sourceTypes = 2},
       .text = kUnavailable + ": the portal offers no monitor to cast"},
      {.name = "no source types at all",
       .portal = test::FakePortalScript{.sourceTypes = 0},
       .text = kUnavailable + ": the portal offers no monitor to cast"},
      {.name = "too old to keep the choice",
       .portal = test::FakePortalScript{.version = 3},
       .text = kUnavailable + ": the portal (version 3) cannot keep the choice between runs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_.reset();
    if (c.portal) {
      ASSERT_NO_FATAL_FAILURE(startPortal(*c.portal));
    }
    EXPECT_EQ(job("permission-request"), "DENIED\n");
    EXPECT_EQ(job("permission-status"), "DENIED\n");
    EXPECT_EQ(failedCapture(), std::vector<std::string>{c.text});
    if (portal_) {
      EXPECT_EQ(portal_->record().calls, std::vector<std::string>{});
    }
  }
}

// A portal that ends a request on its own (2) has not been refused: the
// request is denied, and capture, with no token to try, gives the portal's
// reason. A cancel (1) is the user's refusal, and asking again may help.
TEST_F(PortalAnswersTest, APortalThatFailsOnItsOwnIsToldApartFromARefusal) {
  const struct {
    const char* name;
    test::FakePortalScript script;
    std::string text;
  } cases[] = {
      {.name = "CreateSession fails",
       .script = {.createSessionCode = 2},
       .text = kUnavailable + ": the desktop portal failed: it answered 2 to CreateSession"},
      {.name = "SelectSources fails",
       .script = {.selectSourcesCode = 2},
       .text = kUnavailable + ": the desktop portal failed: it answered 2 to SelectSources"},
      {.name = "Start fails",
       .script = {.startCode = 2},
       .text = kUnavailable + ": the desktop portal failed: it answered 2 to Start"},
      {.name = "SelectSources rejected",
       .script = {.rejected = "SelectSources"},
       .text = kUnavailable +
               ": the desktop portal failed: it rejected SelectSources: Invalid cursor mode"},
      {.name = "the dialog is cancelled", .script = {.dialogCode = 1}, .text = kNotGranted},
      {.name = "SelectSources is cancelled",
       .script = {.selectSourcesCode = 1},
       .text = kNotGranted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "state");
    portal_.reset();
    ASSERT_NO_FATAL_FAILURE(startPortal(c.script));
    EXPECT_EQ(failedCapture(), std::vector<std::string>{kNotGranted}) << "before any request";
    EXPECT_TRUE(portal_->record().calls.empty()) << "capture never asks";

    EXPECT_EQ(job("permission-request"), "DENIED\n");
    EXPECT_EQ(job("permission-status"), "DENIED\n");
    EXPECT_FALSE(fs::exists(token_));
    EXPECT_EQ(failedCapture(), std::vector<std::string>{c.text});
  }
}

// The reason is the portal's last word only: once it answers a request
// either way, capture no longer repeats an old failure.
TEST_F(PortalAnswersTest, AFailureIsForgottenOnceThePortalAnswers) {
  ASSERT_NO_FATAL_FAILURE(startPortal({.startCode = 2}));
  EXPECT_EQ(job("permission-request"), "DENIED\n");
  ASSERT_EQ(failedCapture(),
            std::vector<std::string>{kUnavailable + ": the desktop portal failed: it answered "
                                                    "2 to Start"});

  portal_->setScript({.dialogCode = 1});
  EXPECT_EQ(job("permission-request"), "DENIED\n");
  EXPECT_EQ(failedCapture(), std::vector<std::string>{kNotGranted});

  portal_->setScript({});
  EXPECT_EQ(job("permission-request"), "GRANTED\n");
  EXPECT_EQ(contentOf(token_), "fake-token-1\n");
  // The token restores the portal's one monitor, which is not display 1.
  EXPECT_EQ(failedCapture(), std::vector<std::string>{"ERR capture display not found"});
}

// With a stored token the start's own failure decides the text, whatever
// permission-status says.
TEST_F(PortalAnswersTest, WithATokenTheRestoresFailureDecidesTheText) {
  const struct {
    const char* name;
    test::FakePortalScript script;
    std::string text;
  } cases[] = {
      {.name = "Start fails",
       .script = {.startCode = 2, .knownTokens = {"stored"}},
       .text = "ERR capture the desktop portal failed: it answered 2 to Start"},
      {.name = "a forgotten token, the dialog cancelled",
       .script = {.dialogCode = 1},
       .text = "ERR noperm the screen cast was refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storeToken("stored");
    portal_.reset();
    ASSERT_NO_FATAL_FAILURE(startPortal(c.script));
    EXPECT_EQ(job("permission-status"), "GRANTED\n");
    EXPECT_EQ(failedCapture(), std::vector<std::string>{c.text});
    EXPECT_EQ(portal_->record().restoreToken, "stored");
  }
}

TEST_F(PortalAnswersTest, AStoredTokenThePortalKnowsIsGrantedWithoutADialog) {
  storeToken("stored");
  ASSERT_NO_FATAL_FAILURE(startPortal({.dialogCode = 1, .knownTokens = {"stored"}}));
  ASSERT_EQ(job("permission-status"), "GRANTED\n");

  EXPECT_EQ(job("permission-request"), "GRANTED\n");
  const test::FakePortalRecord record = portal_->record();
  EXPECT_EQ(record.dialogs, 0);
  EXPECT_EQ(record.restoreToken, "stored");
  EXPECT_EQ(record.calls, (std::vector<std::string>{"CreateSession", "SelectSources", "Start"}));
  // The token the restore answered replaces the one it used.
  EXPECT_EQ(contentOf(token_), "fake-token-1\n");
  EXPECT_EQ(job("permission-request"), "GRANTED\n");
  EXPECT_EQ(portal_->record().dialogs, 0);
  EXPECT_EQ(contentOf(token_), "fake-token-2\n");
}

// A portal ends a session asked for a cursor mode it does not offer; one
// that does not offer to leave the pointer out does so by default.
TEST_F(PortalAnswersTest, TheCursorModeIsAskedForOnlyWhereOffered) {
  const struct {
    const char* name;
    uint32_t cursorModes;
    std::optional<uint32_t> asked;
  } cases[] = {
      {.name = "every mode", .cursorModes = 1 | 2 | 4, .asked = 1u},
      {.name = "no hidden mode", .cursorModes = 2 | 4, .asked = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "state");
    portal_.reset();
    ASSERT_NO_FATAL_FAILURE(startPortal({.cursorModes = c.cursorModes}));
    EXPECT_EQ(job("permission-request"), "GRANTED\n");
    EXPECT_EQ(portal_->record().cursorMode, c.asked);
  }
}

// A token the portal has forgotten is no grant: the portal asks the user,
// and their answer decides.
TEST_F(PortalAnswersTest, AForgottenTokenAsksTheUserAgain) {
  storeToken("forgotten");
  ASSERT_NO_FATAL_FAILURE(startPortal({.dialogCode = 1}));
  EXPECT_EQ(job("permission-request"), "DENIED\n");
  EXPECT_EQ(portal_->record().dialogs, 1);
  EXPECT_EQ(portal_->record().restoreToken, "forgotten");

  portal_->setScript({.dialogCode = 0});
  EXPECT_EQ(job("permission-request"), "GRANTED\n");
  EXPECT_EQ(portal_->record().dialogs, 2);
  EXPECT_EQ(contentOf(token_), "fake-token-1\n");
}

// The portal takes a restore token out of what it knows from SelectSources
// until Start answers: restores started at once take turns, each with the
// token the one before it stored, and none meets the dialog.
TEST_F(PortalAnswersTest, RestoresStartedAtOnceTakeTurnsWithoutADialog) {
  storeToken("stored");
  ASSERT_NO_FATAL_FAILURE(startPortal({.dialogCode = 1,
                                       .knownTokens = {"stored"},
                                       .tokensTakenUntilStart = true,
                                       .startDelay = 100ms}));
  std::vector<test::ChildProcess> jobs;
  jobs.reserve(4);
  for (int i = 0; i < 4; ++i) {
    jobs.emplace_back(std::vector<std::string>{test::binaryPath(), "displays"},
                      test::ChildOptions{.extraEnv = env(), .removeEnv = kDesktopVariables});
  }
  for (auto& listing : jobs) {
    EXPECT_EQ(listing.finish(10s), 0);
    const std::string& out = listing.output();
    EXPECT_EQ(out.substr(out.find(' ') + 1), "0 0 1280 720 portal\n") << out;
  }
  const test::FakePortalRecord record = portal_->record();
  EXPECT_EQ(record.dialogs, 0);
  ASSERT_EQ(record.tokensGiven.size(), 4u);
  EXPECT_EQ(contentOf(token_), record.tokensGiven.back() + "\n");
}

}  // namespace
}  // namespace sky::portal_test
