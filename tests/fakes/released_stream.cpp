/*
 * Stamps each released record from one process-wide counter, so releases can be ordered across
 * records.
 */
#include "fakes/released_stream.h"

#include <atomic>

namespace sky::test {
namespace {

std::atomic<uint64_t> releases{0};

}  // namespace

void ReleasedStream::release() {
  // While the hook blocks, released() stays false.
  if (hook_) hook_();
  MutexLock guard(lock_);
  order_ = ++releases;
}

bool ReleasedStream::released() const { return releaseOrder() != 0; }

uint64_t ReleasedStream::releaseOrder() const {
  MutexLock guard(lock_);
  return order_;
}

}  // namespace sky::test
