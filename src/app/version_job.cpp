#include <cstdio>

#include "app/job_table.h"
#include "sky_version.h"

namespace sky {

// "SkylanternCapture <version>" on standard output; further arguments are ignored.
int runVersionJob(const JobContext&) {
  std::printf("SkylanternCapture %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
  return 0;
}

}  // namespace sky
