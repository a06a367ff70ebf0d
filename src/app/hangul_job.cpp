#include "app/job_table.h"

namespace sky {

// Placeholder until the input-source work lands: prints nothing.
int runHangulToggleJob(const JobContext&) { return 0; }

}  // namespace sky
