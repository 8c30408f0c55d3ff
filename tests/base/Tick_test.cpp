/*
 * Checks tick differences, including across the 32-bit wrap.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "base/Tick.h"

namespace tavro {
namespace {

TEST(Tick, DifferenceAcrossTheWrap) {
  // Across the wrap, 10 + 5 = 15 is expected; plain unsigned b - a would give 16.
  struct {
    uint32_t a, b, diff;
  } cases[] = {{0, 0, 0}, {100, 1100, 1000}, {UINT32_MAX - 10, 5, 15}, {UINT32_MAX, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(TickDiff(c.a, c.b), c.diff) << c.a << " " << c.b;
  uint32_t t0 = SteadyTick();
  EXPECT_LT(TickDiff(t0, SteadyTick()), 1000u);
}

}  // namespace
}  // namespace tavro
