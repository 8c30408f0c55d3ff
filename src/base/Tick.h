// 32-bit millisecond ticks of the steady clock, and the difference between two of them across the
// counter's wrap. They are the form time takes where it travels in 32 bits: the billing link's
// keep-alive stamps, which the server echoes back.
#pragma once

#include <cstdint>

namespace tavro {

// std::chrono::steady_clock's milliseconds, cut to 32 bits (they wrap every 49.7 days).
uint32_t SteadyTick();

// Elapsed milliseconds from tick a to tick b; when b < a the counter wrapped in between.
constexpr uint32_t TickDiff(uint32_t a, uint32_t b) {
  return b >= a ? b - a : (UINT32_MAX - a) + b;
}

}  // namespace tavro
