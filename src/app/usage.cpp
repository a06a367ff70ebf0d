#include "app/usage.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/standard_descriptors.h"

namespace sky {

void writeUsage() {
  const char* p = kUsageText.data();
  size_t remaining = kUsageText.size();
  while (remaining > 0) {
    ssize_t n = ::write(hostStandardError(), p, remaining);
    if (n > 0) {
      p += n;
      remaining -= static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      return;  // nobody reads our standard error; the exit code still says it
    }
  }
}

}  // namespace sky
