#include "app/capture_arguments.h"
#include "app/job_table.h"
#include "app/usage.h"

namespace sky {

int runCaptureJob(const JobContext& context) {
  auto settings = parseCaptureArguments(context.args);
  if (!settings) {
    writeUsage();
    return 1;
  }
  // Placeholder until the capture session lands: the session is not built yet.
  return 0;
}

}  // namespace sky
