/*
 * Releases PulseAudio objects for their smart pointers, ending whatever is still running or
 * connected before giving the object up.
 */
#include "platform/pulse/pulse_handles.h"

namespace sky {

void PulseMainloopFree::operator()(pa_threaded_mainloop* m) const {
  pa_threaded_mainloop_stop(m);
  pa_threaded_mainloop_free(m);
}

void PulseContextUnref::operator()(pa_context* c) const {
  // Cleared first, because disconnecting changes the state and would otherwise call back into an
  // owner that may be half destroyed.
  pa_context_set_state_callback(c, nullptr, nullptr);
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) pa_context_disconnect(c);
  pa_context_unref(c);
}

void PulseStreamUnref::operator()(pa_stream* s) const {
  pa_stream_set_state_callback(s, nullptr, nullptr);
  pa_stream_set_read_callback(s, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
  pa_stream_unref(s);
}

void PulseOperationUnref::operator()(pa_operation* o) const { pa_operation_unref(o); }

}  // namespace sky
