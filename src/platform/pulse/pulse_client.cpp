/*
 * Runs a PulseAudio context on its own loop thread and turns libpulse's callbacks into blocking
 * calls. A caller holding the loop's lock starts a request and sleeps in waitFor, which gives up
 * the lock while it sleeps; the callback stores its result and signals, and the waiter tests its
 * condition again. A deadline's timer wakes the same waits. connect comes first, then
 * waitUntilReady, then the queries.
 */
#include "platform/pulse/pulse_client.h"

#include <sys/time.h>

namespace sky {

Result<> PulseClient::connect(std::function<void()> onStateChange) {
  if (mainloop_) return Error(AudioErrc::kAlreadyRunning);
  onStateChange_ = std::move(onStateChange);
  mainloop_.reset(pa_threaded_mainloop_new());
  if (!mainloop_) return Error(AudioErrc::kCannotMakeMainLoop);
  context_.reset(pa_context_new(api(), "SkylanternCapture"));
  if (!context_) return Error(AudioErrc::kCannotMakeContext);
  pa_context_set_state_callback(
      context_.get(),
      [](pa_context*, void* self) {
        auto* client = static_cast<PulseClient*>(self);
        client->loopLock.heldByLoop();
        if (client->onStateChange_) client->onStateChange_();
        client->signal();
      },
      this);
  // Only starts the connection; the outcome arrives through the state callback. The loop's thread
  // is not running yet, so no lock is needed here.
  if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Error(AudioErrc::kServerUnreachable,
                 std::string(": ") + pa_strerror(pa_context_errno(context_.get())));
  }
  if (pa_threaded_mainloop_start(mainloop_.get()) < 0) {
    return Error(AudioErrc::kCannotStartMainLoop);
  }
  return {};
}

void PulseClient::close() {
  if (!mainloop_) return;
  // Stopping joins the loop's thread, so the caller must not hold the loop's lock. After it no
  // callback can run, and the context goes before the loop it was made on.
  pa_threaded_mainloop_stop(mainloop_.get());
  context_.reset();
  mainloop_.reset();
}

bool PulseClient::waitUntilReady() {
  pa_context* c = context_.get();
  return waitFor([&] { return pa_context_get_state(c) == PA_CONTEXT_READY; },
                 [&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)); });
}

std::string PulseClient::failure() const {
  return timedOut_ ? "timed out" : pa_strerror(pa_context_errno(context_.get()));
}

namespace {

// One answer of the server, awaited with the loop's lock held.
template <typename Value>
struct Answer {
  PulseClient* client;
  Value value{};
  bool done = false;

  void finish() {
    client->loopLock.heldByLoop();
    done = true;
    client->signal();
  }
};

template <typename Value>
void await(PulseClient& client, pa_operation* raw, Answer<Value>& answer)
    REQUIRES(client.loopLock) {
  PulseOperation op(raw);
  if (!op) return;
  // The second test ends the wait when the operation is over without an answer, as when the
  // connection drops; the value then stays empty.
  client.waitFor([&] { return answer.done; },
                 [&] { return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING; });
}

}  // namespace

PulseServerFacts PulseClient::serverFacts() {
  Answer<PulseServerFacts> answer{this};
  await(*this,
        pa_context_get_server_info(
            context_.get(),
            [](pa_context*, const pa_server_info* info, void* data) {
              auto* a = static_cast<Answer<PulseServerFacts>*>(data);
              if (info) {
                if (info->server_name) a->value.name = info->server_name;
                if (info->server_version) a->value.version = info->server_version;
                if (info->default_sink_name) a->value.defaultSink = info->default_sink_name;
              }
              a->finish();
            },
            &answer),
        answer);
  return answer.value;
}

std::string PulseClient::monitorOf(const std::string& sink) {
  Answer<std::string> answer{this};
  await(*this,
        pa_context_get_sink_info_by_name(
            context_.get(), sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              auto* a = static_cast<Answer<std::string>*>(data);
              // The sink comes with eol 0, then a last call has eol above 0, or below 0 on an
              // error. Only that last call finishes the answer, so an unknown sink gives an empty
              // string.
              if (eol == 0 && info && info->monitor_source_name && a->value.empty()) {
                a->value = info->monitor_source_name;
              }
              if (eol != 0) a->finish();
            },
            &answer),
        answer);
  return answer.value;
}

PulseDeadline::PulseDeadline(PulseClient& client, int seconds) : client_(client) {
  timeval deadline{};
  gettimeofday(&deadline, nullptr);
  deadline.tv_sec += seconds;
  pa_mainloop_api* api = client_.api();
  timer_ = api->time_new(
      api, &deadline,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
        auto* c = static_cast<PulseClient*>(self);
        c->loopLock.heldByLoop();
        // Stays set once the deadline has passed, so later waits on this client fail at once
        // unless their condition already holds.
        c->timedOut_ = true;
        c->signal();
      },
      &client_);
}

PulseDeadline::~PulseDeadline() {
  if (timer_) client_.api()->time_free(timer_);
}

}  // namespace sky
