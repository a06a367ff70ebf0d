/*
 * Owns one PipeWire connection: a thread loop, a context on it, the core and its registry. open()
 * starts the thread first and then connects with the loop locked; the listeners turn core errors
 * and removed objects into the owner's two callbacks. The destructor undoes this in the opposite
 * order, and it also cleans up when connecting fails halfway.
 */
#include "platform/pipewire/pipewire_connection.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace sky {
namespace {

struct ThreadLoopDestroy {
  void operator()(pw_thread_loop* l) const { pw_thread_loop_destroy(l); }
};
struct ContextDestroy {
  void operator()(pw_context* c) const { pw_context_destroy(c); }
};

// pw_init is process-wide, so the first connection to be opened runs it and threads opening others
// meanwhile wait for it.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// The listeners get a pointer to this struct as their data, so it stays at one heap address while
// the connection object just holds it. `events` is filled before the thread starts and not changed
// afterwards. `loop` is declared before `context` so that the context, which uses the loop, is
// destroyed first.
struct PipeWireConnection::State {
  PipeWireConnectionEvents events;
  std::unique_ptr<pw_thread_loop, ThreadLoopDestroy> loop;
  std::unique_ptr<pw_context, ContextDestroy> context;
  pw_core* core = nullptr;          // disconnected in the destructor, loop locked
  pw_registry* registry = nullptr;  // a proxy of `core`
  spa_hook coreListener{};
  spa_hook registryListener{};
  bool lost = false;  // loop thread only

  // Several core errors can follow one another; `lost` lets only the first through to the owner.
  void reportLost(std::string reason) {
    if (lost) return;
    lost = true;
    if (events.onLost) events.onLost(std::move(reason));
  }
};

namespace {

void onCoreError(void* data, uint32_t id, int /*seq*/, int res, const char* message) {
  // Errors of other objects reach their own listeners; the core's own error
  // (EPIPE when the server went away) ends the connection.
  if (id != PW_ID_CORE) return;
  auto* s = static_cast<PipeWireConnection::State*>(data);
  std::string reason = message ? message : "";
  // `res` is a negative errno. A broken pipe gets the standard error text even if a message came
  // with it, and so does an error with no message.
  if (res == -EPIPE || reason.empty()) reason = spa_strerror(res);
  s->reportLost(": " + reason);
}

// Passes on the id of whatever global went away, related to the owner's stream or not; the owner
// compares ids.
void onGlobalRemove(void* data, uint32_t id) {
  auto* s = static_cast<PipeWireConnection::State*>(data);
  if (s->events.onGlobalRemoved) s->events.onGlobalRemoved(id);
}

pw_core_events coreEvents() {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &onCoreError;
  return e;
}

pw_registry_events registryEvents() {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = &onGlobalRemove;
  return e;
}

// The hooks keep a pointer to these tables rather than a copy, so the tables must live as long as
// any connection.
const pw_core_events kCoreEvents = coreEvents();
const pw_registry_events kRegistryEvents = registryEvents();

}  // namespace

std::unique_ptr<PipeWireConnection> PipeWireConnection::open(int fd,
                                                             PipeWireConnectionEvents events) {
  initPipeWireOnce();
  auto s = std::make_unique<State>();
  s->events = std::move(events);
  s->loop.reset(pw_thread_loop_new("sky-pipewire", nullptr));
  if (s->loop) s->context.reset(pw_context_new(pw_thread_loop_get_loop(s->loop.get()), nullptr, 0));
  if (!s->context || pw_thread_loop_start(s->loop.get()) < 0) {
    // `fd` is ours to close until pw_context_connect_fd gets it; that call closes it itself, on
    // failure too.
    if (fd >= 0) close(fd);
    return nullptr;
  }
  auto connection = std::make_unique<PipeWireConnection>(std::move(s));
  State& st = *connection->state_;
  // The thread is already running, so the core and its listeners are set up under the lock. Being
  // declared after `connection`, the lock is released before a failed connection is destroyed.
  PipeWireLoopLock lock(*connection);
  st.core = fd >= 0 ? pw_context_connect_fd(st.context.get(), fd, nullptr, 0)
                    : pw_context_connect(st.context.get(), nullptr, 0);
  if (!st.core) return nullptr;
  pw_core_add_listener(st.core, &st.coreListener, &kCoreEvents, &st);
  st.registry = pw_core_get_registry(st.core, PW_VERSION_REGISTRY, 0);
  // Without a registry the connection still works and reports its loss, but no removed objects.
  if (st.registry) {
    pw_registry_add_listener(st.registry, &st.registryListener, &kRegistryEvents, &st);
  }
  return connection;
}

PipeWireConnection::PipeWireConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Hooks go first so that tearing down calls nobody back. The registry is a proxy of the core and
// must go before the core is disconnected. The lock is released before the stop, which waits for
// the loop's thread: that thread may need the lock to finish.
PipeWireConnection::~PipeWireConnection() {
  State& s = *state_;
  pw_thread_loop_lock(s.loop.get());
  if (s.registry) {
    spa_hook_remove(&s.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
  }
  if (s.core) {
    spa_hook_remove(&s.coreListener);
    pw_core_disconnect(s.core);
  }
  pw_thread_loop_unlock(s.loop.get());
  pw_thread_loop_stop(s.loop.get());
  // The context, then the loop: members in reverse order.
}

pw_thread_loop* PipeWireConnection::loop() const { return state_->loop.get(); }
pw_core* PipeWireConnection::core() const { return state_->core; }

// Keeps the bare loop pointer, so the connection has to outlive the lock.
PipeWireLoopLock::PipeWireLoopLock(const PipeWireConnection& connection)
    : loop_(connection.loop()) {
  pw_thread_loop_lock(loop_);
}
PipeWireLoopLock::~PipeWireLoopLock() { pw_thread_loop_unlock(loop_); }

}  // namespace sky
