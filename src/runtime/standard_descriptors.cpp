#include "runtime/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sky {

bool openMissingStandardDescriptors() {
  bool all = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is `fd` itself, since those below it are open
    // by now; dup2 says so outright.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
      all = false;
      continue;
    }
    if (null != fd) {
      if (dup2(null, fd) < 0) all = false;
      close(null);
    }
  }
  return all;
}

}  // namespace sky
