// Bounds how many entries an outside source (the page's console) writes to the log: at most
// `perSecond` in each second, the rest dropped and counted.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavro {

class LogRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogRateLimit(int perSecond) : perSecond_(perSecond) {}

  // True when an entry arriving at `now` may be written; false when it is dropped (and counted).
  bool Allow(Clock::time_point now);
  // Entries dropped since the last call, and the count starts again.
  uint64_t TakeDropped();

 private:
  int perSecond_;
  int inWindow_ = 0;
  Clock::time_point windowStart_{};
  uint64_t dropped_ = 0;
};

}  // namespace tavro
