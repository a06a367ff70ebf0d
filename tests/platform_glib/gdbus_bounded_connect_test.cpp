#include "platform/glib/gdbus_bounded_connect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/child_process.h"
#include "support/silent_listener.h"

namespace sky {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class GDBusBoundedConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sky-gdbus-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Whether a connection came back, once connecting has ended; the test fails
  // when it has not ended `bound` after the call (the call is then left
  // running on a thread of its own, which the test's end takes with it).
  std::optional<bool> connects(const std::string& address, std::chrono::milliseconds limit,
                               std::chrono::milliseconds bound) {
    auto result = std::make_shared<std::promise<bool>>();
    auto connected = result->get_future();
    std::thread([result, address, limit] {
      result->set_value(connectToMessageBus(address, limit) != nullptr);
    }).detach();
    if (connected.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return connected.get();
  }

  fs::path dir_;
};

TEST_F(GDBusBoundedConnectTest, ABusThatAnswersIsConnectedAndRegisteredWith) {
  test::ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + (dir_ / "bus").string(), "--print-address=1"},
                            {.input = test::Stream::null(), .error = test::Stream::null()});
  const auto address = daemon.readLine(10s);
  ASSERT_TRUE(address.has_value()) << "dbus-daemon did not start";
  EXPECT_EQ(connects(*address, 100ms, 10s), true);
}

TEST_F(GDBusBoundedConnectTest, ABusThatNeverAnswersGivesNoConnectionAtItsLimit) {
  auto bus = test::SilentListener::atPath((dir_ / "bus").string());
  ASSERT_TRUE(bus);
  const auto started = Clock::now();
  EXPECT_EQ(connects("unix:path=" + bus->path(), 100ms, 10s), false);
  // It gave up because the limit given passed, not for a failure of its own,
  // and not at the usual limit, fifty times as long.
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, kMessageBusConnectLimit);
  EXPECT_TRUE(bus->waitForClient(0ms)) << "the connection reached the bus";
}

TEST_F(GDBusBoundedConnectTest, NoBusThereGivesNoConnection) {
  EXPECT_EQ(connects("unix:path=" + (dir_ / "none").string(), 100ms, 10s), false);
}

}  // namespace
}  // namespace sky
