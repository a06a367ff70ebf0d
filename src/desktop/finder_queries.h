#pragma once
// The two file-manager jobs, as the text each prints.
//
//   std::fputs(finderPidOutput(workspace).c_str(), stdout);   // "412\n" or ""
//   std::fputs(finderPathOutput(workspace).c_str(), stdout);  // a base64 line or ""
//
// Every failure is an empty output; nothing is retried.

#include <string>
#include <string_view>

#include "desktop/workspace.h"

namespace sky {

// The AppleScript that asks the Finder for the folder of its front window, or
// of the desktop when it has none. Seven lines, no final line feed.
inline constexpr std::string_view kFinderFolderScript =
    "tell application \"Finder\"\n"
    "    if (count of Finder windows) > 0 then\n"
    "        return POSIX path of (target of front Finder window as alias)\n"
    "    else\n"
    "        return POSIX path of (desktop as alias)\n"
    "    end if\n"
    "end tell";

// The first running file manager's process id and a line feed; nothing when
// none runs.
std::string finderPidOutput(Workspace& workspace);

// While the file manager is the frontmost application: the folder of its front
// window as one base64 line, passed on exactly as the query returned it (a
// trailing slash stays). Nothing when another application is in front, when
// the query fails, or when nothing exists at the returned path. The query runs
// only when the file manager is already in front.
std::string finderPathOutput(Workspace& workspace);

}  // namespace sky
