#pragma once
// The resident memory of a process, by kind of mapping, from the text of
// /proc/<pid>/smaps:
//
//   const auto mappings = parseSmaps(text);
//   for (const auto& [kind, kb] : residentByKind(mappings)) ...
//
// Kinds: SysV shared memory, the main heap (brk), glibc's per-thread malloc
// arenas (64 MiB-aligned anonymous heaps with their reserved tail), thread
// stacks (an anonymous mapping right above a one-page guard), the main stack,
// other anonymous mappings (allocations above malloc's mmap threshold), and
// each file: "<name> text" for its executable part, "<name> data" for the rest.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace sky::bench {

struct SmapsMapping {
  uint64_t start = 0, end = 0;
  std::string perms;
  std::string path;  // empty when anonymous
  uint64_t rssKb = 0;
};

inline std::vector<SmapsMapping> parseSmaps(const std::string& text) {
  std::vector<SmapsMapping> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    const auto dash = line.find('-');
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon) &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      std::istringstream header(line);
      std::string range, offset, device, inode;
      SmapsMapping m;
      header >> range >> m.perms >> offset >> device >> inode;
      std::getline(header >> std::ws, m.path);
      m.start = std::stoull(range.substr(0, dash), nullptr, 16);
      m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
      out.push_back(std::move(m));
    } else if (!out.empty() && line.starts_with("Rss:")) {
      out.back().rssKb = std::stoull(line.substr(4));
    }
  }
  return out;
}

inline std::string smapsKind(const std::vector<SmapsMapping>& all, size_t i) {
  constexpr uint64_t kArenaHeap = 64ull << 20;  // glibc's HEAP_MAX_SIZE on 64-bit
  const SmapsMapping& m = all[i];
  if (m.path.starts_with("/SYSV")) return "SysV shared memory (grab segments)";
  if (m.path == "[heap]") return "main heap (brk arena)";
  if (m.path == "[stack]") return "main thread stack";
  if (!m.path.empty() && m.path[0] == '[') return "kernel " + m.path;
  if (!m.path.empty()) {
    const auto slash = m.path.rfind('/');
    std::string name = m.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (const auto so = name.find(".so"); so != std::string::npos) name.resize(so + 3);
    return name + (m.perms.find('x') != std::string::npos ? " text" : " data");
  }
  if (m.start % kArenaHeap == 0 && i + 1 < all.size() && all[i + 1].start == m.end &&
      all[i + 1].path.empty() && all[i + 1].perms.starts_with("---") &&
      all[i + 1].end - m.start <= kArenaHeap)
    return "thread malloc arenas";
  if (m.start % kArenaHeap == 0 && m.end - m.start == kArenaHeap) return "thread malloc arenas";
  if (i > 0 && all[i - 1].end == m.start && all[i - 1].path.empty() &&
      all[i - 1].perms.starts_with("---") && all[i - 1].end - all[i - 1].start == 4096)
    return "thread stacks";
  return "other anonymous (large allocations)";
}

inline std::map<std::string, uint64_t> residentByKind(const std::vector<SmapsMapping>& all) {
  std::map<std::string, uint64_t> kb;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].rssKb > 0) kb[smapsKind(all, i)] += all[i].rssKb;
  return kb;
}

}  // namespace sky::bench
