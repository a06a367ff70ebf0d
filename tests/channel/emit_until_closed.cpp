// Test program: ignores SIGPIPE as the product does, then emits messages from
// several threads until the reader goes away. The framed output must end the
// process with exit code 0, not a signal.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "channel/framed_output.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string payload(1000 + t * 5000, 'x');
      for (;;) {
        sky::processOutput().emit(
            sky::MessageType::kVideo,
            {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
      }
    });
  }
  for (auto& th : threads) th.join();
  return 1;  // not reached: the writers end the process
}
