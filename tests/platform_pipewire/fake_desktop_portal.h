#pragma once
// A desktop portal's screen cast on a private bus, answering as it is told:
// org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with the
// ScreenCast interface's properties and its CreateSession, SelectSources and
// Start requests, each answered by a Response signal on its Request path.
//
//   FakeDesktopPortal portal(busAddress, {.startCode = 2});
//   ... run the helper with DBUS_SESSION_BUS_ADDRESS=busAddress ...
//   EXPECT_EQ(portal.record().dialogs, 0);
//
// Start with a restore token the portal knows shares at once; with none, or
// with one it does not know, it "shows its dialog" and answers `dialogCode`.
// Every share answers a new token, which the portal then knows. With
// `tokensTakenUntilStart`, as xdg-desktop-portal does, SelectSources takes a
// known token out of what the portal knows, and only that session's Start
// shares without the dialog. As xdg-desktop-portal does, SelectSources asking
// for a cursor mode the portal does not offer is answered with an error. The
// portal serves its bus on a thread of its own until it is destroyed.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sky::test {

struct FakePortalScript {
  bool screenCast = true;  // false: the object is there, its ScreenCast interface is not
  uint32_t version = 5;
  uint32_t sourceTypes = 1 | 2;  // monitor, window
  uint32_t cursorModes = 1 | 2 | 4;
  // Response codes the portal gives on its own: 0 goes on, 1 is "cancelled",
  // 2 "ended in some other way".
  uint32_t createSessionCode = 0;
  uint32_t selectSourcesCode = 0;
  uint32_t startCode = 0;
  uint32_t dialogCode = 0;  // the user's answer: 0 share, 1 cancel
  std::string rejected;     // a method answered with a D-Bus error instead
  std::vector<std::string> knownTokens;
  bool tokensTakenUntilStart = false;
  // How long Start's answer takes (the request itself is returned at once).
  std::chrono::milliseconds startDelay{0};
};

struct FakePortalRecord {
  std::vector<std::string> calls;  // method names, in order
  int dialogs = 0;
  std::optional<std::string> restoreToken;  // given to the last SelectSources
  std::optional<uint32_t> cursorMode;       // given to the last SelectSources
  std::vector<std::string> tokensGiven;
};

class FakeDesktopPortal {
 public:
  // Owns the portal's name on the bus at `address` before it returns; check
  // serving() for that.
  FakeDesktopPortal(const std::string& address, FakePortalScript script);
  ~FakeDesktopPortal();
  FakeDesktopPortal(const FakeDesktopPortal&) = delete;
  FakeDesktopPortal& operator=(const FakeDesktopPortal&) = delete;

  bool serving() const { return serving_; }
  void setScript(FakePortalScript script);
  FakePortalRecord record() const;

 private:
  struct Call;
  void serve(const std::string& address, std::promise<bool>& ready);
  void onCall(Call& call);
  static void onMethodCall(GDBusConnection*, const char* sender, const char* path,
                           const char* interface, const char* method, GVariant* params,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const char* sender, const char* path,
                                 const char* interface, const char* property, GError** error,
                                 gpointer self);

  mutable std::mutex mutex_;
  FakePortalScript script_;
  FakePortalRecord record_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool serving_ = false;
  std::set<std::string> restoredSessions_;  // tokensTakenUntilStart: SelectSources took a token
  std::thread thread_;
};

}  // namespace sky::test
