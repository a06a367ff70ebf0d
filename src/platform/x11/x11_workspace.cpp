#include "platform/x11/x11_workspace.h"

#include <cstring>
#include <filesystem>

#include "desktop/clipboard_file_lists.h"
#include "platform/glib/file_manager_bus.h"
#include "platform/x11/xcb_connection.h"
#include "runtime/host_name.h"

namespace sky {
namespace {

// The display and where the job's waits on it end.
struct Display {
  xcb_connection_t* c;
  SteadyTime deadline;
};

xcb_atom_t internAtom(const Display& d, std::string_view name) {
  auto cookie = xcb_intern_atom(d.c, 0, static_cast<uint16_t>(name.size()), name.data());
  auto reply = awaitReply<xcb_intern_atom_reply_t>(d.c, cookie.sequence, d.deadline);
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

// The property's value when it has the given format (and type, unless
// XCB_ATOM_ANY); nullopt when it is missing, malformed or the window is gone.
std::optional<std::string> property(const Display& d, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type, uint8_t format) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // Long enough for any path; the values read here are a few dozen bytes.
  constexpr uint32_t kMaxLength32 = 4096;
  auto cookie = xcb_get_property(d.c, 0, window, name, type, 0, kMaxLength32);
  auto reply = awaitReply<xcb_get_property_reply_t>(d.c, cookie.sequence, d.deadline);
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != format) return std::nullopt;
  if (type != XCB_ATOM_ANY && reply->type != type) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int bytes = xcb_get_property_value_length(reply.get());
  return std::string(data, static_cast<size_t>(bytes));
}

std::optional<uint32_t> cardinal32(const Display& d, xcb_window_t window, xcb_atom_t name,
                                   xcb_atom_t type) {
  auto value = property(d, window, name, type, 32);
  if (!value || value->size() < sizeof(uint32_t)) return std::nullopt;
  uint32_t v = 0;
  std::memcpy(&v, value->data(), sizeof v);
  return v;
}

// The path of a file: URI of this machine as it stands (a trailing slash
// kept), by the clipboard's rules: another host's folder, or one whose name
// would hold a NUL, is none.
std::optional<std::string> localPath(const std::string& uri) {
  PasteboardUrl url = urlFromUri(uri, localHostName());
  if (!url.isFileURL || url.path.empty()) return std::nullopt;
  return std::move(url.path);
}

std::string desktopFolder() {
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP)) return dir;
  return std::string(g_get_home_dir()) + "/Desktop";
}

// Used by one one-shot job on its thread; the display and the bus are opened
// on first use, and a service that cannot be reached answers "none".
class X11Workspace final : public Workspace {
 public:
  std::vector<int32_t> fileManagerProcessIds() override {
    auto owner = fileManagerOwner();
    if (!owner) return {};
    return {owner->processId};
  }

  bool fileManagerIsFrontmost() override {
    frontOwner_.reset();
    auto owner = fileManagerOwner();
    if (!owner) return false;
    auto d = display();
    if (!d) return false;
    auto window = activeWindow(*d);
    if (!window) return false;
    auto pid = cardinal32(*d, *window, internAtom(*d, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid || *pid != static_cast<uint32_t>(owner->processId)) return false;
    frontOwner_ = std::move(owner);
    return true;
  }

  std::optional<std::string> frontFolder() override {
    if (!frontOwner_ && !fileManagerIsFrontmost()) return std::nullopt;
    // Asked of the owner that was found in front, not of whoever owns the name
    // by now.
    auto windows = bus_->openWindowsWithLocations(*frontOwner_);
    if (!windows) return std::nullopt;
    if (windows->empty()) return desktopFolder();

    auto d = display();
    if (!d) return std::nullopt;
    auto window = activeWindow(*d);
    if (!window) return std::nullopt;
    auto objectPath =
        property(*d, *window, internAtom(*d, "_GTK_WINDOW_OBJECT_PATH"), XCB_ATOM_ANY, 8);
    if (!objectPath) return std::nullopt;
    for (const auto& [path, locations] : *windows) {
      if (path != *objectPath) continue;
      if (locations.empty()) return std::nullopt;
      return localPath(locations.front());
    }
    // The active window is none of the file manager's browser windows (a
    // dialog, say): there is no folder to report.
    return std::nullopt;
  }

  bool fileExists(const std::string& path) override {
    if (path.find('\0') != std::string::npos) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
  }

 private:
  // The job's waits on the display, its opening included, end together.
  std::optional<Display> display() {
    if (!triedDisplay_) {
      triedDisplay_ = true;
      displayDeadline_ = deadlineIn(kX11ServerAnswerLimit);
      x_ = XcbConnection::open(displayDeadline_);
    }
    if (!x_ || x_->hasError()) return std::nullopt;
    return Display{.c = x_->get(), .deadline = displayDeadline_};
  }

  std::optional<xcb_window_t> activeWindow(const Display& d) {
    auto window = cardinal32(d, x_->root(), internAtom(d, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    return *window;
  }

  std::optional<FileManagerOwner> fileManagerOwner() {
    if (!triedBus_) {
      triedBus_ = true;
      bus_ = FileManagerBus::connect();
    }
    return bus_ ? bus_->owner() : std::nullopt;
  }

  bool triedDisplay_ = false;
  SteadyTime displayDeadline_;
  std::optional<XcbConnection> x_;
  bool triedBus_ = false;
  std::optional<FileManagerBus> bus_;
  // Set by the last fileManagerIsFrontmost() that answered true.
  std::optional<FileManagerOwner> frontOwner_;
};

}  // namespace

std::unique_ptr<Workspace> makeX11Workspace() { return std::make_unique<X11Workspace>(); }

}  // namespace sky
