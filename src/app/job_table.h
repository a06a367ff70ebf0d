#pragma once
// The job words, in the order they are tested, and the dispatcher.
//
//   int code = dispatch(args, platform);    // args[0] is the program path
//
// One-shot jobs return their exit code; `cursor` and `capture` never return.

#include <span>
#include <string>
#include <string_view>

#include "services/platform.h"

namespace sky {

struct JobContext {
  std::span<const std::string> args;
  const Platform& platform;
};

using JobFn = int (*)(const JobContext&);

struct Job {
  std::string_view word;
  // Fewer arguments than this (argument 0 included) is a malformed command line.
  size_t minArguments;
  JobFn run;
};

// Runs the job that args[1] names and returns its exit code; a malformed
// command line writes the usage text and returns 1.
int dispatch(std::span<const std::string> args, const Platform& platform);

// The jobs' bodies, one file each.
int runHangulToggleJob(const JobContext& context);
int runFinderPidJob(const JobContext& context);
int runFinderPathJob(const JobContext& context);
int runClipChangeJob(const JobContext& context);
int runClipTextJob(const JobContext& context);
int runClipSetTextJob(const JobContext& context);
int runClipFilesJob(const JobContext& context);
int runClipSetFilesJob(const JobContext& context);
int runPermissionStatusJob(const JobContext& context);
int runPermissionRequestJob(const JobContext& context);
int runCursorJob(const JobContext& context);
int runDisplaysJob(const JobContext& context);
int runVersionJob(const JobContext& context);
int runProbeJob(const JobContext& context);

// The displays as the platform's screen source lists them; an error where
// there is no screen source. For `displays` and `probe`.
DisplayList listDisplaysOf(const Platform& platform);
int runCaptureJob(const JobContext& context);

}  // namespace sky
