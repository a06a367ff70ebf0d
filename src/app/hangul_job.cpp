#include <cstdio>

#include "app/job_table.h"
#include "desktop/hangul_toggle.h"

namespace sky {

// "OK" or "FAIL", exit code 0 either way; unreachable input sources are a FAIL.
int runHangulToggleJob(const JobContext& context) {
  auto sources = context.platform.inputSources();
  const bool ok = sources && toggleHangulInputSource(*sources);
  std::fputs(ok ? "OK\n" : "FAIL\n", stdout);
  return 0;
}

}  // namespace sky
