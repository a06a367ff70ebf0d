#pragma once
// Every end of the process goes through exitProcess().
//
//   sky::exitProcess(0);                 // ends the process now, with _exit
//   sky::exitAfterFlushingStdout(3);     // one-shot jobs: buffered lines first
//
// The first caller wins; a later caller, on any thread, never returns. Nothing
// is torn down: no destructors, no atexit handlers, no stdio flush (except in
// the one-shot form), so a thread that still holds the output lock cannot be
// followed by another message.

#include <functional>

namespace sky {

[[noreturn]] void exitProcess(int code);
[[noreturn]] void exitAfterFlushingStdout(int code);

// What the session code calls to end the process. The real one never returns;
// tests pass a recorder, so code that calls it must not rely on it not returning
// for memory safety (it returns at once after the call).
using ExitFn = std::function<void(int code)>;
ExitFn realExit();

}  // namespace sky
