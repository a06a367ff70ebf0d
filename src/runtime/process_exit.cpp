/*
 * Ends the process once: the caller that first sets the shared flag exits, and later ones sleep
 * for good.
 */
#include "runtime/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace sky {
namespace {

std::atomic<bool> exiting{false};

[[noreturn]] void parkForever() {
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

}  // namespace

void exitProcess(int code) {
  if (exiting.exchange(true)) parkForever();
  _exit(code);
}

void exitAfterFlushingStdout(int code) {
  if (exiting.exchange(true)) parkForever();
  std::fflush(stdout);
  _exit(code);
}

ExitFn realExit() {
  return [](int code) { exitProcess(code); };
}

}  // namespace sky
