#pragma once
// What the fake sources keep of a stream they handed out, after the owner
// has let it go: whether and when it was released, and a hook that runs
// inside the release, on the thread that releases it.
//
//   ReleasedStream record(hook);
//   ... the handle's destructor calls record.release() ...
//   record.released();

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/mutex.h"

namespace sky::test {

class ReleasedStream {
 public:
  using Hook = std::function<void()>;
  explicit ReleasedStream(Hook hook) : hook_(std::move(hook)) {}

  // Called by the handle the owner holds, from its destructor: runs the hook
  // (with no lock held), then counts the release.
  void release();

  bool released() const;
  // Of every record, in the order they were released: 0 until released.
  uint64_t releaseOrder() const;

 private:
  const Hook hook_;
  mutable Mutex lock_;
  uint64_t order_ GUARDED_BY(lock_) = 0;
};

// What the owner holds of a fake stream (a ScreenStream, an AudioStream):
// destroying it releases its record.
template <typename Stream>
class ReleasingHandle final : public Stream {
 public:
  explicit ReleasingHandle(std::shared_ptr<ReleasedStream> record) : record_(std::move(record)) {}
  ~ReleasingHandle() override { record_->release(); }

 private:
  std::shared_ptr<ReleasedStream> record_;
};

}  // namespace sky::test
