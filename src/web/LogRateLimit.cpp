/*
 * Windows of one second begin with an entry's arrival, not on clock seconds, and the dropped count
 * runs on across them until taken.
 */
#include "web/LogRateLimit.h"

namespace tavro {

bool LogRateLimit::Allow(Clock::time_point now) {
  if (inWindow_ == 0 || now - windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ < perSecond_) {
    ++inWindow_;
    return true;
  }
  ++dropped_;
  return false;
}

uint64_t LogRateLimit::TakeDropped() {
  const uint64_t n = dropped_;
  dropped_ = 0;
  return n;
}

}  // namespace tavro
