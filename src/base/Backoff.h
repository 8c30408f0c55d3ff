// When to try again after something failed: the one retry schedule of the station's links and
// loads. The first retry of an outage may come at once (or after a fixed first wait), the next
// ones after 1, 2, 4 … up to 30 s, each with some jitter so that stations restarted together do
// not knock on the server in step. Only a real success (the caller says what counts) starts the
// schedule again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

namespace tavro {

struct BackoffSchedule {
  std::chrono::milliseconds first{0};       // the wait after the first failure of an outage
  std::chrono::milliseconds initial{1000};  // the second; each later one doubles
  std::chrono::milliseconds max{30000};     // no wait is longer
  double jitter = 0.2;                      // each wait is moved by up to this share, either way
};

class Backoff {
 public:
  using Clock = std::chrono::steady_clock;

  // How an outage went, from its first failure to the success that ended it.
  struct Outage {
    std::chrono::milliseconds lasted;
    int failures;
  };

  explicit Backoff(BackoffSchedule schedule = {}, uint32_t seed = std::random_device{}());

  // A try failed: the wait before the next one. The first failure starts an outage.
  std::chrono::milliseconds Failed(Clock::time_point now = Clock::now());
  // A real success: the schedule starts again; how the outage went, if there was one.
  std::optional<Outage> Succeeded(Clock::time_point now = Clock::now());

  bool InOutage() const { return failures_ > 0; }
  int Failures() const { return failures_; }
  Clock::time_point OutageSince() const { return since_; }
  const BackoffSchedule& Schedule() const { return schedule_; }

 private:
  BackoffSchedule schedule_;
  std::minstd_rand random_;
  int failures_ = 0;
  Clock::time_point since_{};
};

}  // namespace tavro
