// 32-bit millisecond tick counts and the difference between two of them across the counter's wrap.
#pragma once

#include <cstdint>

namespace tavro {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount();

// Elapsed milliseconds from tick a to tick b; when b < a the counter wrapped in between.
constexpr uint32_t TickDiff(uint32_t a, uint32_t b) {
  return b >= a ? b - a : (UINT32_MAX - a) + b;
}

}  // namespace tavro
