#pragma once
// One screen-cast session of the desktop portal
// (org.freedesktop.portal.ScreenCast), on a bus connection of its own: the
// portal ends a session when the connection that made it closes.
//
//   PortalScreenCast cast;
//   auto started = cast.start(storedToken, 10s);   // CreateSession, SelectSources, Start
//   Result<int> fd = cast.openPipeWireRemote();     // the streams' PipeWire remote
//
// The interface's properties are read first: a portal that offers no monitor, or is too old to
// keep the choice, is not asked anything, and a cursor mode it does not offer is not asked for.
// One monitor is asked for, with persist_mode 2: the portal remembers the choice until it is
// revoked, and Start answers a new restore token that replaces the one given (a token is good for
// one session). Without a token, or with one the portal no longer knows, Start shows the consent
// dialog; `startLimit` bounds the wait for it. Every call blocks on its thread; the session is
// closed by the destructor.

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/screen_source.h"
#include "platform/glib/glib_ptr.h"

namespace sky {

// How the stream shows the pointer: left out (what capture wants), drawn
// into the picture, or beside it as metadata of each buffer (the cursor job).
enum class PortalCursorMode : uint32_t { kHidden = 1, kEmbedded = 2, kMetadata = 4 };

struct PortalStream {
  uint32_t node = 0;  // the PipeWire node
  std::string id;     // the portal's own name for it; may be empty
  Rect bounds;        // position and size; zero where the portal gave none
  uint32_t sourceType = 0;
  bool operator==(const PortalStream&) const = default;
};

struct PortalStartResults {
  std::vector<PortalStream> streams;
  std::optional<std::string> restoreToken;
};

// Start's results (a{sv}: streams a(ua{sv}), restore_token s). Entries of
// another type are left out; nullopt when `results` is not a dictionary.
std::optional<PortalStartResults> portalStartResults(GVariant* results);

// The display of a stream. Its id is gnomeDisplayId's FNV-1a rule over
// "portal:" and the stream's portal id, or where it has none over
// "portal:WxH+X+Y": the same stream restored from the same token has the same id.
DisplayInfo portalDisplayOf(const PortalStream& stream);

// What the portal's ScreenCast interface says of itself: its version and the
// bits of the source types (1 monitor, 2 window, 4 virtual) and cursor modes
// (PortalCursorMode) it offers.
struct PortalScreenCastOffer {
  uint32_t version = 0;
  uint32_t sourceTypes = 0;
  uint32_t cursorModes = 0;
};

// The offer in the interface's properties (a{sv}, as GetAll answers); a
// property that is missing or of another type offers nothing. nullopt
// without a version: not the ScreenCast interface.
std::optional<PortalScreenCastOffer> portalScreenCastOfferOf(GVariant* properties);

// Why a portal with this offer cannot cast a monitor for us
// (CaptureErrc::kNoDesktopScreenCapture with the reason): no monitor among
// its source types, or a version too old to keep the choice. nullopt when it
// can.
std::optional<Error> portalOfferShortfall(const PortalScreenCastOffer& offer);

// The cursor_mode to ask SelectSources for: `wanted` where the portal offers
// it. A portal ends a session asked for a mode it does not offer: hidden,
// which is also the portal's default, is then left unasked (nullopt), and
// another mode cannot be had (kNoDesktopScreenCapture with the reason).
Result<std::optional<uint32_t>> portalCursorModeToAsk(const PortalScreenCastOffer& offer,
                                                      PortalCursorMode wanted);

// Why this session's desktop portal cannot cast a monitor
// (CaptureErrc::kNoDesktopScreenCapture, with the reason where there is more
// to say than that): no session bus, no portal or no ScreenCast interface on
// it, or its offer's shortfall. nullopt when it can. Starts a bus-activated
// portal.
std::optional<Error> portalScreenCastMissing();

class PortalScreenCast {
 public:
  PortalScreenCast();
  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // A portal whose offer falls short, or that cannot show the pointer as
  // `cursor` says: Error(CaptureErrc::kNoDesktopScreenCapture), with nothing
  // asked of it. Refused by the user: Error(PipeWireErrc::kScreenCastRefused); Start not
  // answered within `startLimit` (a dialog nobody answered):
  // kDialogUnanswered. The portal failing on its own (a response code other
  // than 0 or 1, a call it rejects, no session, no answer to a step that
  // asks nobody): kPortalFailed; no stream: kNoStreamOffered.
  Result<PortalStartResults> start(const std::optional<std::string>& restoreToken,
                                   std::chrono::milliseconds startLimit,
                                   PortalCursorMode cursor = PortalCursorMode::kHidden);

  // A descriptor the caller owns, or -1 with `error` set.
  Result<int> openPipeWireRemote();

 private:
  struct Response;
  // Calls `method` with the arguments `args` makes around the handle token,
  // and waits up to `limit` for the Response of its request; `unanswered`
  // when none came.
  std::optional<Error> request(const char* method,
                               const std::function<GVariant*(const char* token)>& args,
                               std::chrono::milliseconds limit, Response& response,
                               const Error& unanswered);
  void close();

  GDBusConnectionPtr bus_;
  std::string session_;  // object path; empty until made
  unsigned serial_ = 0;
};

}  // namespace sky
