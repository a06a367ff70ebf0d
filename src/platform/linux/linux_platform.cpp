#include "platform/linux/linux_platform.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ibus/ibus_input_sources.h"
#include "platform/pulse/pulse_audio_source.h"
#include "platform/x11/x11_cursor_source.h"
#include "platform/x11/x11_pasteboard.h"
#include "platform/x11/x11_screen_access.h"
#include "platform/x11/x11_screen_source.h"
#include "platform/x11/x11_workspace.h"
#include "platform/x264/x264_session_factory.h"
#if SKY_HAVE_PIPEWIRE
#include "platform/linux/screen_backend_choice.h"
#include "platform/pipewire/gnome_cursor_source.h"
#include "platform/pipewire/gnome_screen_source.h"
#include "platform/pipewire/portal_cursor_source.h"
#include "platform/pipewire/portal_screen_cast.h"
#include "platform/pipewire/portal_screen_source.h"
#endif

namespace sky {
namespace {

// The file name of the program the process runs, from its first argument;
// the kernel's command name (cut at 15 bytes) where it shows none.
std::string processNameFromProc(int32_t processId) {
  const std::string proc = "/proc/" + std::to_string(processId);
  std::ifstream arguments(proc + "/cmdline");
  std::string name;
  std::getline(arguments, name, '\0');
  if (name.empty()) {
    std::ifstream comm(proc + "/comm");
    std::getline(comm, name);
  }
  return std::filesystem::path(name).filename().string();
}

constexpr const char* kX11CursorSource =
    "x11 (the XFixes cursor image, named by the cursor themes in use)";

#if SKY_HAVE_PIPEWIRE

// A Wayland desktop that offers no screen cast we can use: the start reports
// "ERR capture screen capture unavailable on this desktop" and the reason
// where there is one (exit code 2), and `displays` lists nothing.
class NoDesktopScreenSource final : public ScreenSource {
 public:
  explicit NoDesktopScreenSource(Error why) : why_(std::move(why)) {}
  DisplayList listDisplays() override { return why_; }
  Result<std::unique_ptr<ScreenStream>> open(const DisplayInfo&, const StreamConfig&,
                                             ScreenStreamObserver&, TaskQueue&) override {
    return why_;
  }

 private:
  Error why_;
};

// The screen backend of this process, chosen when a job first needs one and
// kept, so that the screen source and the access question of one run agree.
class ScreenBackendOnce {
 public:
  const ScreenBackendChoice& choice() {
    std::call_once(once_, [this] {
      choice_ = chooseScreenBackend(screenBackendEnvironment(), gnomeScreenCastReachable);
    });
    return choice_;
  }
  ScreenBackend get() { return choice().backend; }

 private:
  std::once_flag once_;
  ScreenBackendChoice choice_;
};

const char* cursorSourceOf(ScreenBackend backend) {
  switch (backend) {
    case ScreenBackend::kX11:
      return kX11CursorSource;
    case ScreenBackend::kGnome:
      return "gnome (the cursor metadata of one GNOME screen cast per monitor)";
    case ScreenBackend::kPortal:
      return "portal (the cursor metadata of the portal's screen cast, restored from its "
             "token; nothing without one)";
  }
  return kX11CursorSource;
}

// On the portal path without a portal there is no screen, and no access to
// ask for (null: the capture reports the desktop, not a refusal).
void useScreenBackendOfTheSession(Platform& platform) {
  auto backend = std::make_shared<ScreenBackendOnce>();
  platform.screenBackend = [backend] {
    const ScreenBackendChoice& choice = backend->choice();
    return ScreenBackendReport{.screen = screenBackendName(choice.backend),
                               .reason = choice.reason,
                               .cursor = cursorSourceOf(choice.backend)};
  };
  platform.screenSource = [backend]() -> std::unique_ptr<ScreenSource> {
    switch (backend->get()) {
      case ScreenBackend::kX11:
        return makeX11ScreenSource();
      case ScreenBackend::kGnome:
        return makeGnomeScreenSource();
      case ScreenBackend::kPortal:
        if (auto missing = portalScreenCastMissing()) {
          return std::make_unique<NoDesktopScreenSource>(std::move(*missing));
        }
        return makePortalScreenSource();
    }
    return nullptr;
  };
  platform.screenAccess = [backend]() -> std::unique_ptr<ScreenAccess> {
    switch (backend->get()) {
      case ScreenBackend::kX11:
        return makeX11ScreenAccess();
      case ScreenBackend::kGnome:
        return makeGnomeScreenAccess();
      case ScreenBackend::kPortal:
        return portalScreenCastMissing() ? nullptr : makePortalScreenAccess();
    }
    return nullptr;
  };
  platform.cursorSource = [backend]() -> std::unique_ptr<CursorSource> {
    switch (backend->get()) {
      case ScreenBackend::kX11:
        return makeX11CursorSource();
      case ScreenBackend::kGnome:
        return makeGnomeCursorSource();
      case ScreenBackend::kPortal:
        return makePortalCursorSource();
    }
    return nullptr;
  };
}

#endif

}  // namespace

// The clipboard and the workspace are X11's in every session (through
// Xwayland on a Wayland desktop); the screen and the cursor follow the
// session's screen backend.
Platform makeLinuxPlatform() {
  Platform platform;
  platform.screenBackend = [] {
    return ScreenBackendReport{.screen = "x11",
                               .reason = "built without PipeWire: X11 in every session",
                               .cursor = kX11CursorSource};
  };
  platform.screenAccess = makeX11ScreenAccess;
  platform.workspace = makeX11Workspace;
  platform.inputSources = makeIBusInputSources;
  platform.cursorSource = makeX11CursorSource;
  platform.pasteboard = makeX11Pasteboard;
  platform.processName = processNameFromProc;
  platform.screenSource = makeX11ScreenSource;
  platform.audioSource = makePulseAudioSource;
  platform.h264Sessions = makeX264SessionFactory;
#if SKY_HAVE_PIPEWIRE
  useScreenBackendOfTheSession(platform);
#endif
  return platform;
}

}  // namespace sky
