/*
 * Polls both pipes of a child in one loop and passes each chunk to its callback until both are
 * closed, the deadline passes, the caller asks to stop or poll fails.
 */
#include "compare/child_pipes.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/helper_session.h"

namespace sky::compare {

bool readChildPipes(host::UniqueFd& output, host::UniqueFd& errors, const ChildPipeReaders& readers,
                    uint64_t deadlineNs, const std::function<bool()>& stopped) {
  std::vector<uint8_t> buffer(64 * 1024);
  while (output.valid() || errors.valid()) {
    if (stopped() || host::hostNowNs() >= deadlineNs) return false;
    // poll ignores a negative descriptor, so one pipe can go on after the other has closed. The
    // 100 ms limit brings the loop back to its stop checks when no data comes.
    pollfd fds[2] = {{output.get(), POLLIN, 0}, {errors.get(), POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      host::UniqueFd& fd = i == 0 ? output : errors;
      if (!fd.valid() || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fd.reset();  // its end, or an error that ends it as well
        continue;
      }
      const std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(n));
      if (i == 1) {
        if (readers.onErrors) readers.onErrors(bytes);
      } else if (readers.onOutput && !readers.onOutput(bytes, host::hostNowNs())) {
        // Closes only the output; the error pipe is still read to its end.
        fd.reset();
      }
    }
  }
  return true;
}

}  // namespace sky::compare
