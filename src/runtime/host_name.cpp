/*
 * Asks gethostname() with one zeroed byte held back, so the name stays terminated.
 */
#include "runtime/host_name.h"

#include <limits.h>
#include <unistd.h>

namespace sky {

std::string localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace sky
