/*
 * Measures CPU time and peak memory of running processes through Linux's /proc and the per-process
 * CPU clocks. For a tree's CPU time, the parent of each listed process is read from its stat file,
 * the descendants of the root are collected from those pairs, and their clocks are summed.
 * Processes can come and go between these steps, so the result is no atomic snapshot. Parsing and
 * tree building take plain data and touch no live process.
 */
#include "compare/process_usage.h"

#include <dirent.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace sky::compare {
namespace {

std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<uint64_t> processCpuNs(pid_t pid) {
  clockid_t clock{};
  if (clock_getcpuclockid(pid, &clock) != 0) return std::nullopt;
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return std::nullopt;
  return uint64_t(t.tv_sec) * 1'000'000'000u + uint64_t(t.tv_nsec);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::vector<std::pair<pid_t, pid_t>> allParents() {
  std::vector<std::pair<pid_t, pid_t>> parents;
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return parents;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries such as "self" convert to 0 and are skipped, as is a name with anything after its
    // digits.
    if (pid <= 0 || *end != '\0') continue;
    const auto stat = readText("/proc/" + std::string(entry->d_name) + "/stat");
    if (!stat) continue;  // ended meanwhile
    if (auto parent = parentOfStat(*stat)) parents.emplace_back(static_cast<pid_t>(pid), *parent);
  }
  return parents;
}

}  // namespace

// Searching from the end finds the parenthesis that closes the name even if the name holds one. In
// "42 (a) b) S 7" the rest is " S 7", giving state S and parent 7.
std::optional<pid_t> parentOfStat(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  std::string state;
  long parent = -1;
  if (!(fields >> state >> parent) || parent < 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

// The list serves as its own queue: children appended here are visited later by the same loop. It
// goes by index because push_back may move the elements. Leaving out the root keeps it from being
// entered twice.
std::vector<pid_t> processTree(pid_t root, const std::vector<std::pair<pid_t, pid_t>>& parents) {
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i] && pid != root) tree.push_back(pid);
    }
  }
  return tree;
}

std::optional<uint64_t> processTreeCpuNs(pid_t root) {
  const auto rootCpu = processCpuNs(root);
  if (!rootCpu) return std::nullopt;
  uint64_t total = *rootCpu;
  const auto tree = processTree(root, allParents());
  // Starts at 1 because the root is already in the total. A descendant that has ended since the
  // listing adds 0.
  for (size_t i = 1; i < tree.size(); ++i) total += processCpuNs(tree[i]).value_or(0);
  return total;
}

std::optional<uint64_t> peakResidentKb(pid_t pid) {
  const auto status = readText("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  // The leading newline ties the match to the start of a line. The 7 skips "\nVmHWM:", and
  // strtoull then passes over the blanks and stops at the unit.
  const size_t at = status->find("\nVmHWM:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(status->c_str() + at + 7, nullptr, 10);
}

}  // namespace sky::compare
