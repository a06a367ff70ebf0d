#include "platform/glib/gdbus_bounded_connect.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace sky {

GDBusConnectionPtr connectToMessageBus(const std::string& address,
                                       std::chrono::milliseconds limit) {
  const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  // Cancelling wakes GDBus's blocking connect and reads at once.
  std::thread deadline([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done; })) {
      g_cancellable_cancel(cancellable.get());
    }
  });

  GError* raw = nullptr;
  GDBusConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), &raw));
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  deadline.join();
  const GErrorPtr error(raw);
  return connection;
}

}  // namespace sky
