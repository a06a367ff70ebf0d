#include "encode/pixel_buffer_pool.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/mutex.h"

namespace sky {
namespace {

// Rows start on this boundary so the SIMD row functions of the converter run
// on aligned data.
constexpr size_t kAlignment = 64;

size_t alignUp(size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

struct AlignedFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

struct PixelBufferPool::Core {
  struct Slot {
    std::unique_ptr<uint8_t, AlignedFree> memory;
    PixelBuffer buffer;
    // Touched only by whoever holds the slot; the lock of freeSlots orders
    // one holder after the next.
    bool painted = false;
  };

  std::vector<Slot> slots;  // fixed before the first buffer is handed out
  mutable Mutex lock;
  std::vector<size_t> freeSlots GUARDED_BY(lock);

  void release(size_t slot) {
    MutexLock guard(lock);
    freeSlots.push_back(slot);
  }
};

PixelBufferPool::PixelBufferPool(int32_t width, int32_t height, size_t count)
    : core_(std::make_shared<Core>()) {
  assert(width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0 && count >= 1);
  const size_t stride = alignUp(static_cast<size_t>(width));
  const size_t lumaBytes = stride * static_cast<size_t>(height);
  const size_t chromaBytes = stride * static_cast<size_t>(height / 2);
  core_->slots.resize(count);
  for (size_t i = 0; i < count; ++i) {
    Core::Slot& slot = core_->slots[i];
    slot.memory.reset(
        static_cast<uint8_t*>(std::aligned_alloc(kAlignment, lumaBytes + chromaBytes)));
    if (!slot.memory) throw std::bad_alloc();
    slot.buffer = PixelBuffer{.width = width,
                              .height = height,
                              .planeY = slot.memory.get(),
                              .strideY = stride,
                              .planeUV = slot.memory.get() + lumaBytes,
                              .strideUV = stride};
  }
  // Handed out from the back: slot 0 first. Locked for the analysis only: the
  // pool is not shared yet.
  MutexLock guard(core_->lock);
  for (size_t i = count; i > 0; --i) core_->freeSlots.push_back(i - 1);
}

PixelBufferPool::~PixelBufferPool() = default;

PixelBufferRef PixelBufferPool::acquire() {
  size_t slot = 0;
  {
    MutexLock guard(core_->lock);
    if (core_->freeSlots.empty()) return nullptr;
    slot = core_->freeSlots.back();
    core_->freeSlots.pop_back();
  }
  Core::Slot& s = core_->slots[slot];
  if (!s.painted) {
    const PixelBuffer& b = s.buffer;
    std::memset(b.planeY, 0, b.strideY * static_cast<size_t>(b.height));
    std::memset(b.planeUV, 128, b.strideUV * static_cast<size_t>(b.height / 2));
    s.painted = true;
  }
  // The deleter shares the core, so a buffer outliving the pool stays valid.
  return PixelBufferRef(&s.buffer, [core = core_, slot](PixelBuffer*) { core->release(slot); });
}

std::optional<size_t> PixelBufferPool::slotOf(const PixelBuffer& buffer) const {
  for (size_t i = 0; i < core_->slots.size(); ++i) {
    if (&core_->slots[i].buffer == &buffer) return i;
  }
  return std::nullopt;
}

size_t PixelBufferPool::count() const { return core_->slots.size(); }

size_t PixelBufferPool::freeCount() const {
  MutexLock guard(core_->lock);
  return core_->freeSlots.size();
}

}  // namespace sky
