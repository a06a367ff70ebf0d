#include "app/job_table.h"

namespace sky {

// Placeholder until the cursor monitor lands: prints nothing.
int runCursorJob(const JobContext&) { return 0; }

}  // namespace sky
