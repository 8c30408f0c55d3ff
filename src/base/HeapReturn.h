// How the process's heap gives memory back after a burst (large log entries, request bodies).
#pragma once

namespace tavro {

// glibc raises its mmap threshold to the largest block freed so far (up to 32 MiB) and its trim
// threshold to twice that, so after one burst of large blocks the next ones come from thread
// arenas whose free tops (up to 64 MiB) it never gives back, not even on malloc_trim. Fixed
// thresholds keep the arenas' tops trimmed. Call it once, before any thread starts.
void KeepHeapReturnable();

}  // namespace tavro
