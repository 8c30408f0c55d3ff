// Where alerts and the main window go: alerts go beside the main window where there is room, else
// from the owner's corner; they never overlap, stay in the work area and leave the page's
// title-bar buttons uncovered; the working window fits small screens.
#include "station/ScreenPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "station/MergedAlert.h"

namespace tavro {

// Found by argument lookup when a check prints a rectangle.
std::ostream& operator<<(std::ostream& os, const ScreenRect& r) {
  // The size is printed before the position, the reverse of the initialisers, which give x and y
  // first: {1066, 568, 300, 200} prints as 300x200+1066+568.
  return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

// The alert size for both alert placement tests. In the cashier area below, an alert in the bottom
// right corner has x = 1366 - 300 = 1066 and y = 32 + 736 - 200 = 568, and 736 / 200 lets three
// stand one above the other.
constexpr int kW = 300, kH = 200;

// 1366 × 768 as the cashiers have it: a 32-pixel panel at the top.
const ScreenRect kCashierArea{0, 32, 1366, 736};

TEST(AlertSlots, BesideTheWindowWhereThereIsRoomElseFromTheCornerNeverOverlapping) {
  using enum AlertCorner;
  // The exact number of slots is fit, outside tells whether they lie clear of the window, and
  // first is slot 0, the one at the start of the column or row.
  struct Case {
    const char* what;
    ScreenRect workArea;
    std::optional<ScreenRect> window;
    AlertCorner corner;
    size_t fit;
    bool outside;
    ScreenRect first;
  };
  const ScreenRect wide{0, 0, 1600, 1000};
  const ScreenRect small{457, 292, 452, 248};  // the login window, centred
  // A side of the window counts only if a whole alert fits there: 83 pixels are fewer than 300, so
  // those slots lie over the window. The window at the top left of the wide area leaves a column
  // of 1000 / 200 = 5 on its right and a row of 1600 / 300 = 5 below; both would use the corner
  // slot, hence 5 + 4. Top right over a maximised window starts at 72, which is 40 pixels below
  // the area's top.
  const Case cases[] = {
      {"no window on screen",
       kCashierArea,
       std::nullopt,
       BottomRight,
       3,
       false,
       {1066, 568, kW, kH}},
      {"maximised", kCashierArea, kCashierArea, BottomRight, 3, false, {1066, 568, kW, kH}},
      {"maximised, top right: below the title-bar buttons",
       kCashierArea,
       kCashierArea,
       TopRight,
       3,
       false,
       {1066, 72, kW, kH}},
      {"maximised, top left", kCashierArea, kCashierArea, TopLeft, 3, false, {0, 32, kW, kH}},
      {"working size leaves 83 pixels each side",
       kCashierArea,
       ScreenRect{83, 32, 1200, 736},
       BottomLeft,
       3,
       false,
       {0, 568, kW, kH}},
      // 457 pixels each side: the column on the corner's side, and the row on the corner's side
      // (the far column stays free).
      {"login window", kCashierArea, small, BottomRight, 6, true, {1066, 568, kW, kH}},
      {"login window, top left", kCashierArea, small, TopLeft, 6, true, {0, 32, kW, kH}},
      // No room on the corner's side: the other side's column, then the row.
      {"window along the right edge",
       kCashierArea,
       ScreenRect{900, 32, 466, 736},
       BottomRight,
       3 + 2,
       true,
       {0, 568, kW, kH}},
      // Only below the window: a row from the corner's side.
      {"wide window at the top",
       wide,
       ScreenRect{0, 0, 1600, 700},
       BottomRight,
       5,
       true,
       {1300, 800, kW, kH}},
      {"wide window at the top, left corner",
       wide,
       ScreenRect{0, 0, 1600, 700},
       TopLeft,
       5,
       true,
       {0, 700, kW, kH}},
      // Beside on the right only, and below it too.
      {"window at the top left",
       wide,
       ScreenRect{0, 0, 1200, 700},
       BottomRight,
       5 + 4,
       true,
       {1300, 800, kW, kH}},
      {"work area lower than an alert",
       ScreenRect{0, 0, 800, 150},
       std::nullopt,
       BottomRight,
       0,
       false,
       {}},
      {"work area narrower than an alert",
       ScreenRect{0, 0, 250, 800},
       std::nullopt,
       BottomRight,
       0,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AlertPlaces places = AlertSlots(c.workArea, c.window, c.corner, kW, kH);
    const auto& slots = places.slots;
    ASSERT_EQ(slots.size(), c.fit);
    EXPECT_EQ(places.outside, c.outside);
    // An area too small for one alert gives an empty list, not a clipped slot, so first means
    // nothing in those cases.
    if (!slots.empty()) {
      EXPECT_EQ(slots[0], c.first);
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      EXPECT_TRUE(slots[i].Inside(c.workArea)) << slots[i];
      EXPECT_EQ(slots[i].width, kW);
      EXPECT_EQ(slots[i].height, kH);
      // The title-bar buttons must stay free even when the slots lie over the window; the whole
      // window must stay free only when outside is set.
      if (c.window) {
        EXPECT_FALSE(slots[i].Intersects(TitleButtonsArea(*c.window))) << slots[i];
        if (c.outside) {
          EXPECT_FALSE(slots[i].Intersects(*c.window)) << slots[i];
        }
      }
      // Comparing with the earlier slots only takes each pair once and keeps a slot from being
      // compared with itself.
      for (size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(slots[i].Intersects(slots[j])) << i << " " << j;
      }
    }
  }
}

TEST(MergedAlertPlace, BesideTheWindowWhenItFitsElseAtTheCornerInsideTheWorkArea) {
  using enum AlertCorner;
  struct Case {
    const char* what;
    ScreenRect workArea;
    std::optional<ScreenRect> window;
    AlertCorner corner;
    // The height the list asks for; kH, the last argument of the call below, is the height it can
    // fall back to beside a window.
    int wanted;
    ScreenRect expected;
  };
  // The bottom corners keep the lower edge at 768, so a list of 320 starts at 448. With 250 pixels
  // below the window it falls back to the 200 of an alert, not to 250, and starts at 568. In an
  // area only 260 high, without a window, it is cut to 260.
  const Case cases[] = {
      {"maximised", kCashierArea, kCashierArea, BottomRight, 320, {1066, 448, kW, 320}},
      {"maximised, top right", kCashierArea, kCashierArea, TopRight, 320, {1066, 72, kW, 320}},
      {"login window",
       kCashierArea,
       ScreenRect{457, 292, 452, 248},
       BottomLeft,
       320,
       {0, 448, kW, 320}},
      // 250 pixels below the window: too low for the list, high enough for an alert.
      {"room below for an alert only",
       ScreenRect{0, 0, 1366, 768},
       ScreenRect{0, 0, 1366, 518},
       BottomRight,
       320,
       {1066, 568, kW, kH}},
      {"work area lower than the list",
       ScreenRect{0, 0, 1366, 260},
       std::nullopt,
       TopLeft,
       320,
       {0, 0, kW, 260}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenRect r = MergedAlertPlace(c.workArea, c.window, c.corner, kW, c.wanted, kH);
    EXPECT_EQ(r, c.expected) << r;
    EXPECT_TRUE(r.Inside(c.workArea)) << r;
    if (c.window) {
      EXPECT_FALSE(r.Intersects(TitleButtonsArea(*c.window))) << r;
    }
  }
}

TEST(WorkingWindowPlace, CentredOnTheScreenAndInsideTheWorkArea) {
  struct Case {
    const char* what;
    ScreenRect screen, workArea, expected;
  };
  // Centring goes by the whole screen, then the work area limits size and position. On the second
  // monitor y is (1080 - 780) / 2 = 150; centring in the work area would give 135. With the left
  // panel the width shrinks to 1180 and x moves right to the panel's edge at 100.
  const Case cases[] = {
      {"room enough", {0, 0, 1600, 1000}, {0, 0, 1600, 1000}, {200, 110, 1200, 780}},
      {"1366 × 768", {0, 0, 1366, 768}, {0, 0, 1366, 768}, {83, 0, 1200, 768}},
      {"1366 × 768 with a top panel", {0, 0, 1366, 768}, {0, 32, 1366, 736}, {83, 32, 1200, 736}},
      {"1024 × 600 with a bottom panel", {0, 0, 1024, 600}, {0, 0, 1024, 560}, {0, 0, 1024, 560}},
      {"a panel on the left shifts it",
       {0, 0, 1280, 1024},
       {100, 0, 1180, 1024},
       {100, 122, 1180, 780}},
      {"second monitor", {1600, 0, 1920, 1080}, {1600, 0, 1920, 1050}, {1960, 150, 1200, 780}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenRect r = WorkingWindowPlace(c.screen, c.workArea, 1200, 780);
    EXPECT_EQ(r, c.expected) << r;
    EXPECT_TRUE(r.Inside(c.workArea)) << r;
  }
}

TEST(MergedAlert, OneLinePerAlertWithTypeAmountAndOrderNumber) {
  EXPECT_EQ(MergedAlertCaption(12), "12 笔新收款");
  struct Case {
    const char* text;
    const char* line;
    bool payment;
    std::optional<int64_t> cents;
  };
  // A payment loses its time line and the label before its amount; other alerts keep all their
  // lines, joined by two spaces. A missing or cut-off amount leaves cents empty but payment true,
  // so the merged alert can still count it. The cash order has an amount, yet it is not a payment
  // and gives no cents.
  const Case cases[] = {
      {"微信收款:12.50元\r\n订单号:WX1\r\n支付时间:2024-05-01 09:05:03", "微信 12.50元  订单号:WX1",
       true, 1250},
      {"支付宝收款:105元\r\n订单号:ZFB1\r\n支付时间:09:00", "支付宝 105元  订单号:ZFB1", true,
       10500},
      {"微信收款:0.5元\r\n订单号:W3\r\n支付时间:09:00", "微信 0.5元  订单号:W3", true, 50},
      {"微信收款:\r\n订单号:W2\r\n支付时间:09:00", "微信   订单号:W2", true, std::nullopt},
      {"微信收款:123456789012345…\r\n订单号:W4", "微信 123456789012345…  订单号:W4", true,
       std::nullopt},
      {"A12 点购商品\r\n支付类型:现金\r\n金额:8.00元", "A12 点购商品  支付类型:现金  金额:8.00元",
       false, std::nullopt},
      {"打印失败：打印机 X 拒绝打印任务", "打印失败：打印机 X 拒绝打印任务", false, std::nullopt},
      {"", "", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const AlertSummary s = SummarizeAlert(c.text);
    EXPECT_EQ(s.line, c.line) << c.text;
    EXPECT_EQ(s.payment, c.payment) << c.text;
    EXPECT_EQ(s.cents, c.cents) << c.text;
  }
}

TEST(MergedAlert, AmountsReadExactlyInCents) {
  struct Case {
    const char* text;
    std::optional<int64_t> cents;
    const char* shown;  // CentsText of it
  };
  // The yuan sign is optional on input. A third decimal is refused, not rounded, and a point needs
  // digits on both sides. Twelve digits before the point are read, thirteen are refused. The text
  // made from cents has two decimals whatever the input had: -3 comes back as -3.00.
  const Case cases[] = {
      {"12.50元", 1250, "12.50元"},
      {"0.01", 1, "0.01元"},
      {"-3元", -300, "-3.00元"},
      {"999999999999.99元", 99999999999999, "999999999999.99元"},
      {"1.005元", std::nullopt, ""},
      {"1.", std::nullopt, ""},
      {".5", std::nullopt, ""},
      {"1e3", std::nullopt, ""},
      {"1234567890123", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AmountCents(c.text), c.cents) << c.text;
    if (c.cents) {
      EXPECT_EQ(CentsText(*c.cents), c.shown) << c.text;
    }
  }
}

// A merged alert lists the latest lines only, newest first, however long the burst; it counts
// them all and totals every payment of the burst, also those no longer listed.
TEST(MergedAlert, ListsTheLatestNewestFirstAndTotalsTheWholeBurst) {
  // The caption and the rows count all three alerts, but the total takes only the two payments:
  // 1.50 + 2 = 3.50, without the 8.00 of the cash order.
  MergedAlert few;
  few.Add(SummarizeAlert("微信收款:1.50元\r\n订单号:1\r\n支付时间:x"));
  few.Add(SummarizeAlert("A12 点购商品\r\n支付类型:现金\r\n金额:8.00元"));
  few.Add(SummarizeAlert("支付宝收款:2元\r\n订单号:2\r\n支付时间:x"));
  EXPECT_EQ(few.Caption(), "3 笔新收款");
  EXPECT_EQ(few.Text(),
            "全部 2 笔收款合计:3.50元\n"
            "支付宝 2元  订单号:2\n"
            "A12 点购商品  支付类型:现金  金额:8.00元\n"
            "微信 1.50元  订单号:1");
  EXPECT_EQ(few.Rows(), 4u);

  // A payment without a readable amount still counts among the two, and the total line says that
  // it is left out of the 3.00.
  MergedAlert unreadable;
  unreadable.Add(SummarizeAlert("微信收款:\r\n订单号:W2"));
  unreadable.Add(SummarizeAlert("微信收款:3元\r\n订单号:W3"));
  EXPECT_EQ(unreadable.Text().substr(0, unreadable.Text().find('\n')),
            "全部 2 笔收款合计:3.00元（其中 1 笔金额不明，未计入）");

  // Each amount is the order number plus one cent, so a listed line shows which payment it came
  // from.
  MergedAlert burst;
  for (int i = 1; i <= 1500; ++i)
    burst.Add(
        SummarizeAlert("微信收款:" + std::to_string(i) + ".01元\r\n订单号:" + std::to_string(i)));
  EXPECT_EQ(burst.Total(), 1500u);
  EXPECT_EQ(burst.Caption(), "1500 笔新收款");
  // 1 + 2 + … + 1500 yuan and 1500 cents.
  EXPECT_EQ(burst.PaidCents(), int64_t{1500} * 1501 / 2 * 100 + 1500);
  ASSERT_EQ(burst.Lines().size(), kMergedAlertLines);
  const std::string text = burst.Text();
  std::vector<std::string> lines;
  // The last line has no line break after it, so min turns "not found" into the end of the text;
  // at then passes the size and the loop ends.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Two lines stand above the list: the total, and the note that only the latest are listed. The
  // note is absent in the short alert above, where nothing was dropped.
  ASSERT_EQ(lines.size(), kMergedAlertLines + 2);
  // 1125750 yuan from the order numbers and 1500 cents, which are 15 yuan.
  EXPECT_EQ(lines[0], "全部 1500 笔收款合计:1125765.00元");
  EXPECT_EQ(lines[1], "共 1500 笔，列出最近 30 笔");
  EXPECT_EQ(lines[2], "微信 1500.01元  订单号:1500");
  // Thirty lines back from 1500, both ends included, is 1471.
  EXPECT_EQ(lines.back(), "微信 1471.01元  订单号:1471");
  EXPECT_EQ(burst.Rows(), kMergedAlertLines + 2);
}

}  // namespace
}  // namespace tavro
