#include "base/Tick.h"

#include <chrono>

namespace tavro {

uint32_t SteadyTick() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace tavro
