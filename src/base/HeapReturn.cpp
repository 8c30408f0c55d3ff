#include "base/HeapReturn.h"

#include <malloc.h>

namespace tavro {

void KeepHeapReturnable() {
  // Blocks below 32 MiB (glibc's own ceiling) come from the arenas and are reused: mapping each
  // large block anew costs a page fault per page, which made a burst of 256 KiB entries 300 times
  // slower here. An arena's free top beyond 4 MiB goes back to the system; below that it stays
  // for the next block (a lower threshold has the same cost as mapping).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace tavro
