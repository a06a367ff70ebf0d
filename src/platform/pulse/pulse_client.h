#pragma once
// One connection to the PulseAudio server (or PipeWire's Pulse server) on a
// threaded main loop of its own, and the questions every user of it asks.
//
//   PulseClient client;
//   if (Result<> connected = client.connect([] { /* state changed, loop's lock held */ });
//       !connected) ...
//   PulseLock lock(client.loopLock);
//   PulseDeadline deadline(client, 5);                 // every wait below ends by then
//   if (!client.waitUntilReady()) ...                  // client.timedOut() says why
//   PulseServerFacts facts = client.serverFacts();
//
// The server is never spawned. Waits run with the loop's lock held and end at
// the deadline; close() (and the destructor) stops the loop before anything
// is released.

#include <pulse/pulseaudio.h>

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "platform/pulse/pulse_handles.h"
#include "runtime/thread_annotations.h"

namespace sky {

struct PulseServerFacts {
  std::string name;         // "pulseaudio", "PulseAudio (on PipeWire 1.0.5)"
  std::string version;      // "16.1"
  std::string defaultSink;  // empty when the server names none
};

class PulseClient {
 public:
  PulseClient() = default;
  ~PulseClient() { close(); }
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // Makes the loop and the context and starts connecting; `onStateChange`
  // runs on the loop's thread, its lock held, at each change of the
  // context's state, before the waits are woken. Once.
  Result<> connect(std::function<void()> onStateChange);
  void close();
  bool connected() const { return mainloop_ != nullptr; }

  pa_threaded_mainloop* loop() const { return mainloop_.get(); }
  pa_context* context() const { return context_.get(); }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop_.get()); }

  // Every call below needs the loop's lock. Waits until `ready()`, or until
  // `failed()` or the deadline; false unless ready.
  template <typename Ready, typename Failed>
  bool waitFor(Ready ready, Failed failed) REQUIRES(loopLock) {
    while (!ready()) {
      if (failed() || timedOut_) return false;
      pa_threaded_mainloop_wait(mainloop_.get());
    }
    return true;
  }
  bool waitUntilReady() REQUIRES(loopLock);
  // "timed out", or the context's last error.
  std::string failure() const REQUIRES(loopLock);
  bool timedOut() const REQUIRES(loopLock) { return timedOut_; }
  void signal() REQUIRES(loopLock) { pa_threaded_mainloop_signal(mainloop_.get(), 0); }

  // What the server says of itself; empty fields when it does not answer.
  PulseServerFacts serverFacts() REQUIRES(loopLock);
  // The monitor source of `sink`; empty when the sink has none or is unknown.
  std::string monitorOf(const std::string& sink) REQUIRES(loopLock);

 private:
  friend class PulseDeadline;

  std::function<void()> onStateChange_;
  PulseMainloop mainloop_;
  PulseContext context_;

 public:
  // The loop's lock: held by the loop's thread while it runs a callback.
  PulseLoopLock loopLock{mainloop_};

 private:
  bool timedOut_ GUARDED_BY(loopLock) = false;
};

// While it lives (loop's lock held throughout), the client's waits end `seconds`
// after it was made.
class PulseDeadline {
 public:
  PulseDeadline(PulseClient& client, int seconds) REQUIRES(client.loopLock);
  ~PulseDeadline();  // with the loop's lock still held
  PulseDeadline(const PulseDeadline&) = delete;
  PulseDeadline& operator=(const PulseDeadline&) = delete;

 private:
  PulseClient& client_;
  pa_time_event* timer_;
};

}  // namespace sky
