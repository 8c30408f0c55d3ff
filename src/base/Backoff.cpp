/*
 * Turns a run of failures into growing, randomly spread waits. Failed counts up and computes the
 * next wait; Succeeded reports the outage and resets the count, which alone decides whether an
 * outage is on.
 */
#include "base/Backoff.h"

#include <algorithm>

namespace tavro {

Backoff::Backoff(BackoffSchedule schedule, uint32_t seed) : schedule_(schedule), random_(seed) {}

std::chrono::milliseconds Backoff::Failed(Clock::time_point now) {
  using std::chrono::milliseconds;
  if (failures_ == 0) since_ = now;
  ++failures_;
  milliseconds base = schedule_.first;
  if (failures_ > 1) {
    // By default the second failure gives 1000 ms, then 2000, 4000, 8000 and 16000; the seventh
    // reaches 32000 and is cut to 30000.
    base = schedule_.initial;
    // Doubling stops at the cap; the shift never runs past the cap's bit length.
    for (int i = 2; i < failures_ && base < schedule_.max; ++i) base *= 2;
    base = std::min(base, schedule_.max);
  }
  if (base.count() <= 0 || schedule_.jitter <= 0) return std::max(base, milliseconds(0));
  std::uniform_real_distribution<double> spread(1.0 - schedule_.jitter, 1.0 + schedule_.jitter);
  auto jittered =
      milliseconds(static_cast<int64_t>(static_cast<double>(base.count()) * spread(random_)));
  // Jitter could lift 30000 to 36000, so the cap is applied again.
  return std::clamp(jittered, milliseconds(0), schedule_.max);
}

std::optional<Backoff::Outage> Backoff::Succeeded(Clock::time_point now) {
  if (failures_ == 0) return std::nullopt;
  Outage outage{std::chrono::duration_cast<std::chrono::milliseconds>(now - since_), failures_};
  failures_ = 0;
  return outage;
}

}  // namespace tavro
