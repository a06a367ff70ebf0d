#pragma once
// Every platform service a job may need, made on demand.
//
//   Platform p = makeLinuxPlatform();          // platform/linux
//   auto access = p.screenAccess();
//
// Tests fill the same struct with fakes. Factories are called only by the job
// that needs the service, so a one-shot job opens nothing it does not use.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/audio_source.h"
#include "capture/screen_access.h"
#include "capture/screen_source.h"
#include "cursor/cursor_source.h"
#include "desktop/input_sources.h"
#include "desktop/pasteboard.h"
#include "desktop/workspace.h"
#include "encode/h264_session.h"

namespace sky {

// Which backends the screen and cursor jobs use in this session, and why;
// what the `probe` job shows.
struct ScreenBackendReport {
  std::string screen;  // "x11", "gnome", "portal"
  std::string reason;  // what decided: the environment read, the bus asked
  std::string cursor;  // where the `cursor` job's images come from
};

struct Platform {
  // The choice the screen jobs of this process make (asked for once, kept).
  std::function<ScreenBackendReport()> screenBackend;
  // May return null where the session has no way to record the screen at all.
  std::function<std::unique_ptr<ScreenAccess>()> screenAccess;
  std::function<std::unique_ptr<ScreenSource>()> screenSource;
  // Empty, or returning null: this platform records no system audio.
  std::function<std::unique_ptr<AudioSource>()> audioSource;
  std::function<std::unique_ptr<H264SessionFactory>()> h264Sessions;
  // Either may return null when the service cannot be reached at all.
  std::function<std::unique_ptr<Workspace>()> workspace;
  std::function<std::unique_ptr<InputSources>()> inputSources;
  std::function<std::unique_ptr<CursorSource>()> cursorSource;
  std::function<std::unique_ptr<Pasteboard>()> pasteboard;
  // The name of a running process ("nautilus"); empty when it cannot be told.
  std::function<std::string(int32_t processId)> processName;
};

}  // namespace sky
