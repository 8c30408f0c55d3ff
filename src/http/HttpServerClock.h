// The clock of the HTTP server's deadlines, and the time point that stands for none; internal to
// the HTTP server. Read on every worker thread.
#pragma once

#include <time.h>

#include <chrono>

namespace tavro {

// Deadlines are checked by a sweep at least 10 ms apart, so the coarse monotonic clock (one
// scheduler tick of resolution, and cheaper to read than the precise one) will do.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

}  // namespace tavro
