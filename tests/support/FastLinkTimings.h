// The billing link at a test's pace: the station's rules with keep-alives every 300 ms, a link
// given up after 3 s without an answer and the reconnect back-off at a tenth of its pace, so that
// outages and returns take a test seconds, not minutes.
#pragma once

#include <chrono>

#include "link/BillingLink.h"

namespace tavro::test {

inline LinkTimings FastLinkTimings() {
  LinkTimings t;
  t.keepAliveMs = 300;
  t.deadLinkMs = 3000;
  t.reconnectPauseMs = 200;
  t.reconnect = {std::chrono::milliseconds(0), std::chrono::milliseconds(100),
                 std::chrono::milliseconds(3000)};
  t.connectTimeoutMs = 1000;
  t.readTimeoutMs = 3000;
  return t;
}

}  // namespace tavro::test
