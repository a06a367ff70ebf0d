/*
 * Runs GDBus's blocking connect on the calling thread while a helper thread waits for its end or
 * for the time limit. At the limit the helper cancels, which makes a connect still in progress
 * fail. The helper is joined before the function returns, so it can use the locals by reference.
 */
#include "platform/glib/gdbus_bounded_connect.h"

#include <condition_variable>
#include <thread>

#include "runtime/mutex.h"

namespace sky {
namespace {

// Whether the connect has returned, for the thread that cancels it at the limit.
struct ConnectFinish {
  Mutex mutex;
  std::condition_variable changed;
  bool done GUARDED_BY(mutex) = false;
};

}  // namespace

GDBusConnectionPtr connectToMessageBus(const std::string& address,
                                       std::chrono::milliseconds limit) {
  const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  ConnectFinish finish;
  // Cancelling wakes GDBus's blocking connect and reads at once.
  std::thread deadline([&] {
    MutexLock lock(finish.mutex);
    if (!lock.waitUntil(finish.changed, std::chrono::steady_clock::now() + limit,
                        [&]() REQUIRES(finish.mutex) { return finish.done; })) {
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
    MutexLock lock(finish.mutex);
    // Set under the lock so the helper cannot miss it between testing the flag and going to sleep.
    finish.done = true;
  }
  finish.changed.notify_one();
  deadline.join();
  // Held only to be freed; callers see a failure as a null connection.
  const GErrorPtr error(raw);
  return connection;
}

}  // namespace sky
