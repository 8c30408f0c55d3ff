// The error screen the cashier sees while the counter page cannot be loaded.
#include <gtest/gtest.h>

#include "web/PageErrorScreen.h"

namespace tavro {
namespace {

// Address, url and detail each carry markup of their own, so a field inserted without escaping
// shows up in the checks below.
TEST(PageErrorScreen, ShowsOutsideTextAsText) {
  PageErrorScreen screen;
  screen.address = "http://x/\"><script>alert(1)</script>&";
  screen.url = "http://x/<b>";
  screen.reason = "页面服务器拒绝连接";
  screen.detail = "g-io-error-quark 39: <i>refused</i>";
  screen.retryInSeconds = 6;
  screen.retryUri = "tavro-error://retry/abc";
  const std::string html = PageErrorScreenHtml(screen);
  // The quote must be escaped as well as the angle brackets, since a raw one could end an
  // attribute value.
  EXPECT_NE(html.find("http://x/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;"),
            std::string::npos);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  // This searches the whole page, so the screen's own markup cannot use a bare b or i tag either.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_NE(html.find("“设置” → “收银页面地址”"), std::string::npos);
  EXPECT_NE(html.find(">6<"), std::string::npos);
  EXPECT_NE(html.find("location.href = \"tavro-error://retry/abc\""), std::string::npos);
  // With no address set, the page shows a marker for empty instead of a blank.
  screen.address.clear();
  EXPECT_NE(PageErrorScreenHtml(screen).find("（空）"), std::string::npos);
}

}  // namespace
}  // namespace tavro
