// The session bus rule, and calls and signal waits on a bus of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "platform/glib/dbus_call.h"
#include "platform/glib/dbus_signal_wait.h"
#include "platform/glib/session_bus.h"
#include "support/child_process.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr DBusTarget kBusDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus"};

TEST(SessionBusAddress, TheVariableElseTheRuntimeFoldersSocketNeverALaunchedBus) {
  // Holds raw paths: the existence check sees "/tmp/a b;c/bus", and only the resulting address is
  // escaped. /elsewhere is absent on purpose, since an address from the variable is used without a
  // check.
  const std::set<std::string> present = {"/run/user/1000/bus", "/tmp/a b;c/bus"};
  const auto exists = [&](const std::string& path) { return present.contains(path); };
  const struct {
    const char* name;
    const char* variable;
    const char* runtimeDir;
    std::optional<std::string> address;
  } cases[] = {
      {"the variable wins", "unix:path=/elsewhere", "/run/user/1000", "unix:path=/elsewhere"},
      {"an empty variable is unset", "", "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"no variable", nullptr, "/run/user/1000", "unix:path=/run/user/1000/bus"},
      {"the path is escaped", nullptr, "/tmp/a b;c", "unix:path=/tmp/a%20b%3Bc/bus"},
      {"no socket: none", nullptr, "/run/user/1001", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sessionBusAddressOf(c.variable, c.runtimeDir, exists), c.address);
  }
}

class DBusCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "sky-dbus-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // --nofork keeps the daemon as this very child, so it can be ended through daemon_. With
    // --print-address=1 it writes its address to standard output, and reading that line also
    // serves as the wait for its start.
    daemon_.emplace(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (dir_ / "bus").string(),
                                 "--print-address=1"},
        test::ChildOptions{.input = test::Stream::null(), .error = test::Stream::null()});
    const auto address = daemon_->readLine(10s);
    ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
    address_ = *address;
  }
  void TearDown() override {
    // The daemon goes before the folder that holds its socket. This also runs when SetUp failed
    // partway, when daemon_ may be empty.
    daemon_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  std::string address_;
  std::optional<test::ChildProcess> daemon_;
};

TEST_F(DBusCallTest, AReplyOrTheErrorsMessageWithOrWithoutItsName) {
  const GDBusConnectionPtr bus = connectToMessageBus(address_);
  ASSERT_TRUE(bus);
  const GVariantPtr reply = callDBusMethod(bus.get(), kBusDaemon, "NameHasOwner",
                                           g_variant_new("(s)", "org.freedesktop.DBus"), "(b)");
  ASSERT_TRUE(reply);
  // Must be a gboolean: g_variant_get stores an int for "b", which would overrun a C++ bool.
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  EXPECT_TRUE(owned);

  std::string named;
  EXPECT_FALSE(callDBusMethod(bus.get(), kBusDaemon, "NoSuchMethod", nullptr, nullptr, {}, &named));
  EXPECT_TRUE(named.starts_with("GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: ")) << named;
  std::string plain;
  EXPECT_FALSE(callDBusMethod(bus.get(), kBusDaemon, "NoSuchMethod", nullptr, nullptr,
                              {.plainMessage = true}, &plain));
  // An empty text would pass the suffix comparison below without proving anything.
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(named.substr(named.size() - plain.size()), plain);
  EXPECT_EQ(plain.find("GDBus.Error"), std::string::npos) << plain;

  // A reply of another type than asked for is a failure too.
  EXPECT_FALSE(callDBusMethod(bus.get(), kBusDaemon, "NameHasOwner",
                              g_variant_new("(s)", "org.freedesktop.DBus"), "(s)"));
}

TEST_F(DBusCallTest, ASignalSentBeforeTheWaitIsStillCaughtAndOthersAreNot) {
  const GDBusConnectionPtr listener = connectToMessageBus(address_);
  const GDBusConnectionPtr sender = connectToMessageBus(address_);
  ASSERT_TRUE(listener && sender);
  const char* senderName = g_dbus_connection_get_unique_name(sender.get());
  const auto emit = [&](const char* path, const char* member, uint32_t value) {
    ASSERT_TRUE(g_dbus_connection_emit_signal(sender.get(), nullptr, path, "org.example.Waited",
                                              member, g_variant_new("(u)", value), nullptr));
  };

  // Constructed before the signals go out, since it has to catch what arrives before wait() is
  // called. The values sent tell the signals apart: 1 has the wrong path, 2 the wrong member, 3 is
  // wanted, and 4 matches too but comes later.
  DBusSignalWait wait(listener.get(), {senderName, "/a", "org.example.Waited", "Done"});
  // Made certain to reach the bus before the wanted one: the bus keeps order.
  emit("/b", "Done", 1);
  emit("/a", "Other", 2);
  emit("/a", "Done", 3);
  emit("/a", "Done", 4);
  // Emitting only queues a message; the flush blocks until all four are written to the bus.
  ASSERT_TRUE(g_dbus_connection_flush_sync(sender.get(), nullptr, nullptr));
  const GVariantPtr params = wait.wait(10s);
  ASSERT_TRUE(params);
  uint32_t value = 0;
  g_variant_get(params.get(), "(u)", &value);
  EXPECT_EQ(value, 3u) << "the first signal of the path and member";
}

TEST_F(DBusCallTest, NoSignalWithinTheLimitIsNone) {
  const GDBusConnectionPtr bus = connectToMessageBus(address_);
  ASSERT_TRUE(bus);
  DBusSignalWait wait(bus.get(), {"org.example.Nobody", "/a", "org.example.Waited", "Done"});
  // Nothing sends this signal, so the wait must give up by itself and return an empty pointer.
  EXPECT_FALSE(wait.wait(50ms));
}

}  // namespace
}  // namespace sky
