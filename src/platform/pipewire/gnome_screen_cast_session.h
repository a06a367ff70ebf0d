#pragma once
// One screen-cast session of mutter (org.gnome.Mutter.ScreenCast) that records
// one monitor, on a bus connection of its own: mutter ends a session when the
// connection that made it closes.
//
//   auto session = GnomeScreenCastSession::open(displayId, GnomeCursorMode::kMetadata);
//   if (auto* s = std::get_if<std::unique_ptr<GnomeScreenCastSession>>(&session))
//     stream = connect((*s)->node());
//
// open() blocks for the D-Bus round trips (a few seconds at most); the
// destructor stops the session. Also the DisplayConfig query the GNOME files
// share.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "platform/glib/glib_ptr.h"

namespace sky {

inline constexpr const char* kGnomeScreenCastService = "org.gnome.Mutter.ScreenCast";

// mutter's DisplayConfig GetCurrentState: its monitors, modes and layout; null
// with the error's message (": ...") in `failure`. mutter is never started
// for it.
GVariantPtr gnomeDisplayState(GDBusConnection* bus, std::string& failure,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// How the pointer travels: drawn into the picture or not, or as metadata of
// the stream's buffers (position, and a bitmap when the shape changes).
enum class GnomeCursorMode : uint32_t { kHidden = 0, kEmbedded = 1, kMetadata = 2 };

class GnomeScreenCastSession {
 public:
  // Records the monitor with `displayId` (an id of `displays`), or the first
  // monitor mutter lists when there is no id.
  static Result<std::unique_ptr<GnomeScreenCastSession>> open(std::optional<uint32_t> displayId,
                                                              GnomeCursorMode cursor);
  ~GnomeScreenCastSession();
  GnomeScreenCastSession(const GnomeScreenCastSession&) = delete;
  GnomeScreenCastSession& operator=(const GnomeScreenCastSession&) = delete;

  // The PipeWire node of the recorded monitor, on the session's default server.
  uint32_t node() const { return node_; }

  GnomeScreenCastSession(GDBusConnectionPtr bus, std::string path, uint32_t node);

 private:
  GDBusConnectionPtr bus_;
  std::string path_;
  uint32_t node_;
};

}  // namespace sky
