#include "runtime/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKY_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKY_SANITIZER_BUILD 1
#endif
#endif
#if defined(SKY_SANITIZER_BUILD)
#include <sanitizer/common_interface_defs.h>
#endif

namespace sky {
namespace {

int hostError = STDERR_FILENO;

}  // namespace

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

void setStandardErrorAside() {
  // Above 2, so that no later open can take a standard number from it.
  const int kept = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDERR_FILENO) < 0) {
    if (null >= 0) close(null);
    close(kept);
    return;
  }
  close(null);
  hostError = kept;
#if defined(SKY_SANITIZER_BUILD)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(kept)));
#endif
}

int hostStandardError() { return hostError; }

}  // namespace sky
