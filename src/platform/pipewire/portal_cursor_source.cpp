/*
 * Supplies the shared screen-cast cursor source with a function that restores the portal session
 * and follows its stream. A failed step returns an empty cast.
 */
#include "platform/pipewire/portal_cursor_source.h"

#include <utility>

#include "platform/pipewire/gnome_cursor_source.h"
#include "platform/pipewire/portal_screen_source.h"

namespace sky {
namespace {

ScreenCastCursor openPortalScreenCastCursor() {
  auto restored = restorePortalSession(PortalCursorMode::kMetadata);
  if (!restored) return {};
  RestoredPortalSession* session = &restored.value();
  const Result<int> fd = session->cast->openPipeWireRemote();
  if (!fd) return {};
  // The stream takes the descriptor over even on failure, so it is not closed here.
  auto stream = PipeWireCursorStream::open(session->stream.node, *fd);
  if (!stream) return {};
  ScreenCastCursor cast;
  // The session is kept beside its stream in the result.
  cast.sessions.push_back(std::move(session->cast));
  cast.streams.push_back(std::move(stream));
  return cast;
}

}  // namespace

std::unique_ptr<CursorSource> makePortalCursorSource() {
  return makeScreenCastCursorSource(openPortalScreenCastCursor);
}

}  // namespace sky
