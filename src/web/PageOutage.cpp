/*
 * Keeps an outage as a count of failed loads, zero meaning none, plus the time of the first.
 */
#include "web/PageOutage.h"

#include <algorithm>

namespace tavro {

int PageRetryDelaySeconds(int failures) {
  if (failures < 1) failures = 1;
  // Bounds the shift below as well: a long outage would otherwise overflow int.
  if (failures > 4) return 30;
  return std::min(30, 3 << (failures - 1));
}

bool PageOutage::Failed(Clock::time_point now) {
  if (failures_ == 0) since_ = now;
  ++failures_;
  return failures_ == 1;
}

std::optional<PageOutage::Ended> PageOutage::Loaded(Clock::time_point now) {
  if (failures_ == 0) return std::nullopt;
  Ended ended{std::chrono::duration_cast<std::chrono::seconds>(now - since_).count(), failures_};
  failures_ = 0;
  return ended;
}

}  // namespace tavro
