#include "allocator.h"

#include <malloc.h>

void tuneHeapForPictures() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);  // a fixed value also turns off the threshold's growth
  mallopt(M_ARENA_MAX, 4);
}

void releaseFreeHeap() { malloc_trim(0); }
