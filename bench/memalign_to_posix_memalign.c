// Preloaded ahead of heaptrack's library by memory_breakdown_bench: heaptrack
// 1.4 records posix_memalign but not memalign, which libx264 allocates every
// buffer with. Forwarding one to the other makes x264's heap visible.
#include <stdlib.h>

void* memalign(size_t alignment, size_t size) {
  void* p = NULL;
  return posix_memalign(&p, alignment, size) == 0 ? p : NULL;
}
