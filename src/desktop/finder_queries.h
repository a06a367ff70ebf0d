#pragma once
// The two file-manager jobs, as the text each prints.
//
//   std::fputs(finderPidOutput(workspace).c_str(), stdout);   // "412\n" or ""
//   std::fputs(finderPathOutput(workspace).c_str(), stdout);  // a base64 line or ""
//
// Every failure is an empty output; nothing is retried.

#include <string>

#include "desktop/workspace.h"

namespace sky {

// The first running file manager's process id and a line feed; nothing when
// none runs.
std::string finderPidOutput(Workspace& workspace);

// While the file manager is the frontmost application: the folder of its front
// window as one base64 line, passed on exactly as the workspace gave it (a
// trailing slash stays). Nothing when another application is in front, when
// the folder cannot be had, or when nothing exists at it. The folder is asked
// for only when the file manager is already in front.
std::string finderPathOutput(Workspace& workspace);

}  // namespace sky
