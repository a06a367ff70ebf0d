#pragma once
// What a running process costs, read from outside it: CPU time of the process
// and of every descendant alive at the moment (all their threads, through
// their CPU-time clocks, in nanoseconds), and its peak resident set.
//
//   auto before = processTreeCpuNs(pid);
//   ...
//   auto cpu = *processTreeCpuNs(pid) - *before;
//   auto peakKb = peakResidentKb(pid);        // VmHWM
//
// Descendants are found through the parent ids of /proc/<pid>/stat.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sky::compare {

// nullopt when the root process is gone.
std::optional<uint64_t> processTreeCpuNs(pid_t root);

// VmHWM in KiB; nullopt when the process is gone.
std::optional<uint64_t> peakResidentKb(pid_t pid);

// The root and its descendants among (pid, parent pid) pairs, root first.
std::vector<pid_t> processTree(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& parents);

// The parent id in the text of /proc/<pid>/stat: the field after the
// parenthesised command name and the state, which the name may not be
// trusted to keep apart (it can hold spaces and ")").
std::optional<pid_t> parentOfStat(std::string_view stat);

}  // namespace sky::compare
