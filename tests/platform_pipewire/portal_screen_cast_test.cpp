// A portal screen cast against the fake portal, in this process: what the
// portal's offer rules out is refused before anything is asked of it.
#include "platform/pipewire/portal_screen_cast.h"

#include "platform_pipewire/portal_answers_fixture.h"

namespace sky::portal_test {
namespace {

// Each script spoils one part of the offer, and the refusal must name that part. A portal with no
// screen cast at all gets the bare message, as there is nothing more to name.
TEST_F(PortalAnswersTest, WhatThePortalDoesNotOfferIsNeverAskedFor) {
  // The cast is given no address, so it finds the fake's bus through the environment; this has to
  // be set before start.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1), 0);
  const std::string unavailable = "screen capture unavailable on this desktop";
  const struct {
    const char* name;
    test::FakePortalScript script;
    PortalCursorMode cursor;
    std::string text;
  } cases[] = {
      {.name = "the pointer as metadata, not offered",
       .script = {.cursorModes = 1 | 2},
       .cursor = PortalCursorMode::kMetadata,
       .text = unavailable + ": the portal does not send the pointer beside the picture"},
      {.name = "the pointer drawn in, not offered",
       .script = {.cursorModes = 1 | 4},
       .cursor = PortalCursorMode::kEmbedded,
       .text = unavailable + ": the portal does not draw the pointer into the picture"},
      {.name = "windows only",
       .script = {.sourceTypes = 2},
       .cursor = PortalCursorMode::kHidden,
       .text = unavailable + ": the portal offers no monitor to cast"},
      {.name = "too old to keep the choice",
       .script = {.version = 3},
       .cursor = PortalCursorMode::kHidden,
       .text = unavailable + ": the portal (version 3) cannot keep the choice between runs"},
      {.name = "no screen cast",
       .script = {.screenCast = false},
       .cursor = PortalCursorMode::kHidden,
       .text = unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row's fake goes before the next one starts, so each cast meets only its own
    // row's offer.
    portal_.reset();
    ASSERT_NO_FATAL_FAILURE(startPortal(c.script));
    PortalScreenCast cast;
    auto started = cast.start(std::nullopt, 10s, c.cursor);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), c.text);
    // An empty record shows that the refusal came from the offer alone: not even a session was
    // created that would need closing.
    EXPECT_EQ(portal_->record().calls, std::vector<std::string>{});
  }
}

// The counterpart of the refusals above: with 1 | 4 offered, metadata is allowed and the cast runs
// through to its stream.
TEST_F(PortalAnswersTest, AnOfferedCursorModeIsAskedFor) {
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1), 0);
  ASSERT_NO_FATAL_FAILURE(startPortal({.cursorModes = 1 | 4}));
  PortalScreenCast cast;
  auto started = cast.start(std::nullopt, 10s, PortalCursorMode::kMetadata);
  ASSERT_TRUE(started);
  EXPECT_EQ(started.value().streams.size(), 1u);
  const test::FakePortalRecord record = portal_->record();
  // The order matters as much as the set: sources are selected on a session that exists, and Start
  // comes last.
  EXPECT_EQ(record.calls, (std::vector<std::string>{"CreateSession", "SelectSources", "Start"}));
  // Only the wanted bit goes out, 4, not the whole offered mask of 5.
  EXPECT_EQ(record.cursorMode, 4u);
}

}  // namespace
}  // namespace sky::portal_test
