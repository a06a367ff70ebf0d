#pragma once
// One connection to the PulseAudio server (or PipeWire's Pulse server) on a
// threaded main loop of its own, and the questions every user of it asks.
//
//   PulseClient client;
//   if (auto error = client.connect([] { /* state changed, loop's lock held */ })) ...
//   PulseLock lock(client.loop());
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
#include "platform/pulse/pulse_handles.h"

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
  // context's state, before the waits are woken.
  std::optional<Error> connect(std::function<void()> onStateChange);
  void close();
  bool connected() const { return mainloop_ != nullptr; }

  pa_threaded_mainloop* loop() const { return mainloop_.get(); }
  pa_context* context() const { return context_.get(); }
  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(mainloop_.get()); }

  // Loop's lock held, for every call below. Waits until `ready()`, or until
  // `failed()` or the deadline; false unless ready.
  template <typename Ready, typename Failed>
  bool waitFor(Ready ready, Failed failed) {
    while (!ready()) {
      if (failed() || timedOut_) return false;
      pa_threaded_mainloop_wait(mainloop_.get());
    }
    return true;
  }
  bool waitUntilReady();
  // "timed out", or the context's last error.
  std::string failure() const;
  bool timedOut() const { return timedOut_; }
  void signal() { pa_threaded_mainloop_signal(mainloop_.get(), 0); }

  // What the server says of itself; empty fields when it does not answer.
  PulseServerFacts serverFacts();
  // The monitor source of `sink`; empty when the sink has none or is unknown.
  std::string monitorOf(const std::string& sink);

 private:
  friend class PulseDeadline;

  std::function<void()> onStateChange_;
  PulseMainloop mainloop_;
  PulseContext context_;
  bool timedOut_ = false;  // guarded by the loop's lock
};

// While it lives (loop's lock held throughout), the client's waits end `seconds`
// after it was made.
class PulseDeadline {
 public:
  PulseDeadline(PulseClient& client, int seconds);
  ~PulseDeadline();
  PulseDeadline(const PulseDeadline&) = delete;
  PulseDeadline& operator=(const PulseDeadline&) = delete;

 private:
  PulseClient& client_;
  pa_time_event* timer_;
};

}  // namespace sky
