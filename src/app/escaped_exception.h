#pragma once
// The last word on an exception that escapes a thread of a capture run.
//
//   endCaptureOnEscapedException(processOutput());   // once, before the run's threads
//
// Nothing is thrown to the host, but memory can run out anywhere: an
// allocation that fails on a thread that does not expect it would end the
// process by SIGABRT. Instead the run ends as a stream that stopped: the text
// "ERR stopped out of resources: out of memory" (or what else ran out; "ERR
// stopped stream unavailable" for any other exception), then exit code 3.
// The texts are made up front: the handler allocates nothing.

#include "channel/framed_output.h"

namespace sky {

void endCaptureOnEscapedException(FramedOutput& output);

}  // namespace sky
