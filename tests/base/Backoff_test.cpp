// The retry schedule shared by the billing link and the page loads.
#include "base/Backoff.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Without jitter the schedule is exact: the first wait, then doubling from `initial` to the cap.
TEST(Backoff, FirstAtOnceThenDoublingToTheCap) {
  // waits[i] is the answer expected to failure i + 1. The schedule lists the first wait, the
  // initial step, the cap and the jitter share.
  struct Case {
    BackoffSchedule schedule;
    std::vector<milliseconds> waits;
  };
  const Case cases[] = {
      {{0ms, 1000ms, 30000ms, 0},
       {0ms, 1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms}},
      {{1000ms, 2000ms, 30000ms, 0}, {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}},
      {{0ms, 700ms, 1000ms, 0}, {0ms, 700ms, 1000ms, 1000ms}},
  };
  // The third row shows the cap cutting a step short: 700 ms doubles to 1400, which becomes 1000
  // and stays there.
  for (const Case& c : cases) {
    Backoff backoff(c.schedule, 1);
    for (size_t i = 0; i < c.waits.size(); ++i)
      EXPECT_EQ(backoff.Failed(), c.waits[i]) << "failure " << i + 1;
  }
  // Thousands of failures neither overflow nor pass the cap.
  Backoff backoff({0ms, 1000ms, 30000ms, 0}, 1);
  for (int i = 0; i < 100000; ++i) ASSERT_LE(backoff.Failed(), 30000ms);
  EXPECT_EQ(backoff.Failed(), 30000ms);
}

TEST(Backoff, JitterStaysInItsBandAndVaries) {
  Backoff backoff({0ms, 1000ms, 30000ms, 0.2}, 42);
  EXPECT_EQ(backoff.Failed(), 0ms) << "at once stays at once";
  std::set<int64_t> seen;
  for (int i = 0; i < 50; ++i) {
    // Takes a fresh object per seed and looks at its second failure: the base wait is 1000 ms, so
    // a share of 0.2 allows 800 to 1200.
    Backoff b({0ms, 1000ms, 30000ms, 0.2}, static_cast<uint32_t>(i));
    b.Failed();
    const milliseconds w = b.Failed();
    EXPECT_GE(w, 800ms);
    EXPECT_LE(w, 1200ms);
    seen.insert(w.count());
  }
  EXPECT_GT(seen.size(), 10u) << "stations restarted together do not retry in step";
  // The cap also holds over the jitter: 30000 ms plus 20 percent would be 36000.
  for (int i = 0; i < 20; ++i) EXPECT_LE(backoff.Failed(), 30000ms);
}

TEST(Backoff, OnlyASuccessStartsAgainAndTellsHowTheOutageWent) {
  Backoff backoff({0ms, 1000ms, 30000ms, 0}, 1);
  const auto t0 = Backoff::Clock::time_point{} + 100s;
  EXPECT_FALSE(backoff.Succeeded(t0)) << "no outage: nothing to say";
  backoff.Failed(t0);
  backoff.Failed(t0 + 1s);
  // The wait follows the count of failures, 0, 1000, then 2000 ms, and not the times passed in.
  EXPECT_EQ(backoff.Failed(t0 + 3s), 2000ms);
  EXPECT_TRUE(backoff.InOutage());
  auto outage = backoff.Succeeded(t0 + 21s);
  ASSERT_TRUE(outage);
  // Measured from the first failure at t0; counting from the last one at t0 + 3s would give 18000.
  EXPECT_EQ(outage->lasted, 21000ms);
  EXPECT_EQ(outage->failures, 3);
  EXPECT_FALSE(backoff.InOutage());
  EXPECT_EQ(backoff.Failed(t0 + 60s), 0ms) << "the next outage starts afresh";
}

}  // namespace
}  // namespace tavro
