#include "app/job_table.h"

#include <array>

#include "app/usage.h"

namespace sky {
namespace {

// Tested in this order; the first equal word wins. `displays`, `version` and
// `probe` are ours (a host on Linux needs the first to choose a display, an
// installer or a host checks the second, and a person whose capture fails
// runs the third) and sit after the one-shot words.
constexpr std::array kJobs = {
    Job{"hangultoggle", 2, runHangulToggleJob},
    Job{"finderpid", 2, runFinderPidJob},
    Job{"finderpath", 2, runFinderPathJob},
    Job{"clipchange", 2, runClipChangeJob},
    Job{"cliptext", 2, runClipTextJob},
    Job{"clipsettext", 2, runClipSetTextJob},
    Job{"clipfiles", 2, runClipFilesJob},
    Job{"clipsetfiles", 2, runClipSetFilesJob},
    Job{"permission-status", 2, runPermissionStatusJob},
    Job{"permission-request", 2, runPermissionRequestJob},
    Job{"cursor", 2, runCursorJob},
    Job{"displays", 2, runDisplaysJob},
    Job{"version", 2, runVersionJob},
    Job{"probe", 2, runProbeJob},
    Job{"capture", 7, runCaptureJob},
};

}  // namespace

int dispatch(std::span<const std::string> args, const Platform& platform) {
  if (args.size() >= 2) {
    // Canonical equivalence with these ASCII words is byte equality: none of
    // them holds a letter that another character decomposes to.
    for (const Job& job : kJobs) {
      if (args[1] != job.word) continue;
      if (args.size() < job.minArguments) break;
      return job.run(JobContext{args, platform});
    }
  }
  writeUsage();
  return 1;
}

}  // namespace sky
