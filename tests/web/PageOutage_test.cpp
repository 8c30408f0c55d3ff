// The retry schedule and the log decisions of a page outage, and the error screen's text.
#include <gtest/gtest.h>

#include "web/PageErrorScreen.h"
#include "web/PageOutage.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// The delay doubles from 3 seconds, 3 * 2^(failures - 1), until the cap of 30 takes over: four
// failures give 24, and the fifth gives 30 where plain doubling would give 48.
TEST(PageOutage, RetriesBackOffToHalfAMinute) {
  // The count 1 << 30 checks that a very long outage still gives the cap and does not overflow on
  // the way, while 0 and -1 must give the first delay.
  const std::pair<int, int> cases[] = {{1, 3},  {2, 6},    {3, 12},       {4, 24}, {5, 30},
                                       {6, 30}, {100, 30}, {1 << 30, 30}, {0, 3},  {-1, 3}};
  for (auto [failures, seconds] : cases)
    EXPECT_EQ(PageRetryDelaySeconds(failures), seconds) << failures;
}

TEST(PageOutage, OneEntryForTheStartAndOneForTheEnd) {
  PageOutage outage;
  // Times are passed in, so the test covers a minute of outage without sleeping.
  const auto t0 = PageOutage::Clock::time_point{} + 100s;
  EXPECT_FALSE(outage.Loaded(t0));  // no outage: nothing to say
  EXPECT_TRUE(outage.Failed(t0));
  EXPECT_FALSE(outage.Failed(t0 + 3s));
  EXPECT_FALSE(outage.Failed(t0 + 9s));
  // Three failures so far, so 3 * 2 * 2 = 12.
  EXPECT_EQ(outage.NextDelaySeconds(), 12);
  // The length runs from the first failure at t0, not from the last one at t0 + 9s, which would
  // give 12.
  auto ended = outage.Loaded(t0 + 21s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->seconds, 21);
  EXPECT_EQ(ended->failures, 3);
  EXPECT_FALSE(outage.Active());
  EXPECT_FALSE(outage.Loaded(t0 + 30s));
  // The next outage starts afresh.
  EXPECT_TRUE(outage.Failed(t0 + 60s));
  // Loaded cleared the count, otherwise this fourth failure would give 24.
  EXPECT_EQ(outage.NextDelaySeconds(), 3);
  EXPECT_EQ(outage.Loaded(t0 + 61s)->seconds, 1);
}

TEST(PageOutage, ScreenShowsOutsideTextAsText) {
  PageErrorScreen screen;
  screen.address = "http://x/\"><script>alert(1)</script>&";
  screen.url = "http://x/<b>";
  screen.reason = "页面服务器拒绝连接";
  screen.detail = "g-io-error-quark 39: <i>refused</i>";
  screen.retryInSeconds = 6;
  screen.retryUri = "tavro-error://retry/abc";
  const std::string html = PageErrorScreenHtml(screen);
  EXPECT_NE(html.find("http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;"),
            std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_NE(html.find("SetConfig.ini [con] httpurl"), std::string::npos);
  // The angle brackets tie the match to an element holding just the number, so a 6 elsewhere in
  // the page does not count.
  EXPECT_NE(html.find(">6<"), std::string::npos);
  EXPECT_NE(html.find("location.href = \"tavro-error://retry/abc\""), std::string::npos);
  screen.address.clear();
  EXPECT_NE(PageErrorScreenHtml(screen).find("（空）"), std::string::npos);
}

}  // namespace
}  // namespace tavro
