// A time during which the counter page cannot be loaded: when to try again, and what is worth a
// log entry (its start and its end, not every failed try).
#pragma once

#include <chrono>
#include <optional>

namespace tavro {

// Seconds to wait after failed try number `failures` (1 = the first): 3, 6, 12, 24, then 30.
int PageRetryDelaySeconds(int failures);

class PageOutage {
 public:
  using Clock = std::chrono::steady_clock;

  struct Ended {
    int64_t seconds;  // from the first failed try to the load that worked
    int failures;     // failed tries, the first included
  };

  // A load failed. True when it starts an outage (the one failure to log).
  bool Failed(Clock::time_point now);
  // A load worked: how the outage went, or nothing when there was none.
  std::optional<Ended> Loaded(Clock::time_point now);

  bool Active() const { return failures_ > 0; }
  int Failures() const { return failures_; }
  // Seconds before the next try.
  int NextDelaySeconds() const { return PageRetryDelaySeconds(failures_); }

 private:
  int failures_ = 0;
  Clock::time_point since_{};
};

}  // namespace tavro
