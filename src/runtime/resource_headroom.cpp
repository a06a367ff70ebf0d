/*
 * Finds out whether descriptors or address space are short by taking some and giving them straight
 * back, so an answer holds only for the moment it was asked. resourceShortageNow() makes both
 * trials and names descriptors first when both are short.
 */
#include "runtime/resource_headroom.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace sky {
bool fewerDescriptorsFreeThan(int count) {
  // No allocation: this is asked when memory may be short too.
  std::array<int, 64> opened{};
  const int wanted = std::clamp(count, 0, static_cast<int>(opened.size()));
  int got = 0;
  for (; got < wanted; ++got) {
    opened[static_cast<size_t>(got)] = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (opened[static_cast<size_t>(got)] < 0) break;
  }
  for (int i = 0; i < got; ++i) close(opened[static_cast<size_t>(i)]);
  return got < wanted;
}

bool lessAddressSpaceFreeThan(size_t bytes) {
  void* space = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) return true;
  munmap(space, bytes);
  return false;
}

std::optional<Shortage> resourceShortageNow(size_t bytes, int descriptors) {
  if (fewerDescriptorsFreeThan(descriptors)) return Shortage::kDescriptors;
  // mmap refuses a length of zero, which would read as a shortage, so zero bytes skips the trial.
  if (bytes > 0 && lessAddressSpaceFreeThan(bytes)) return Shortage::kMemory;
  return std::nullopt;
}

}  // namespace sky
