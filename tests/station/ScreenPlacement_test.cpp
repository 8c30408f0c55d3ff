// Where alerts and the main window go: alerts never overlap, stay in the work area and leave the
// page's title-bar buttons uncovered; the working window fits small screens.
#include "station/ScreenPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "station/MergedAlert.h"

namespace tavro {

// Found by argument lookup when a check prints a rectangle.
std::ostream& operator<<(std::ostream& os, const ScreenRect& r) {
  return os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}

namespace {

constexpr int kW = 300, kH = 200;

TEST(AlertSlots, NeverOverlapStayInTheWorkAreaAndKeepTheTitleButtonsFree) {
  struct Case {
    const char* what;
    ScreenRect workArea;
    std::optional<ScreenRect> window;
    size_t fit;
    int firstY;
  };
  const ScreenRect wide{0, 0, 1600, 1000};
  const ScreenRect small{0, 32, 1366, 736};  // a 32-pixel panel at the top of 1366 × 768
  const Case cases[] = {
      {"no window on screen", wide, std::nullopt, 5, 0},
      {"window centred", wide, ScreenRect{200, 110, 1200, 780}, 4, 150},
      {"window maximised", wide, wide, 4, 40},
      {"window at the top right", small, ScreenRect{166, 32, 1200, 736}, 3, 72},
      {"window left, its buttons far from the column", wide, ScreenRect{0, 0, 900, 600}, 5, 0},
      // Buttons half-way down the column: slots above and below them.
      {"window lower right", wide, ScreenRect{900, 450, 700, 500}, 4, 0},
      {"work area lower than an alert", ScreenRect{0, 0, 800, 150}, std::nullopt, 0, 0},
      {"work area narrower than an alert", ScreenRect{0, 0, 250, 800}, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScreenRect> keep;
    if (c.window) keep = TitleButtonsArea(*c.window);
    const auto slots = AlertSlots(c.workArea, keep, kW, kH);
    ASSERT_EQ(slots.size(), c.fit);
    if (!slots.empty()) {
      EXPECT_EQ(slots[0].y, c.firstY);
    }
    for (size_t i = 0; i < slots.size(); ++i) {
      EXPECT_TRUE(slots[i].Inside(c.workArea)) << slots[i];
      EXPECT_EQ(slots[i].Right(), c.workArea.Right()) << "along the right edge";
      EXPECT_EQ(slots[i].width, kW);
      EXPECT_EQ(slots[i].height, kH);
      if (keep) {
        EXPECT_FALSE(slots[i].Intersects(*keep)) << slots[i];
      }
      for (size_t j = 0; j < i; ++j) {
        EXPECT_FALSE(slots[i].Intersects(slots[j])) << i << " " << j;
      }
      if (i > 0) {
        EXPECT_GT(slots[i].y, slots[i - 1].y) << "downwards";
      }
    }
  }
}

TEST(MergedAlertPlace, TakesTheColumnWhereItIsFreeAndNeverMore) {
  const ScreenRect area{0, 32, 1366, 736};
  const ScreenRect buttons = TitleButtonsArea({166, 32, 1200, 736});
  // As long as the list wants, below the buttons.
  EXPECT_EQ(MergedAlertPlace(area, buttons, kW, 300), (ScreenRect{1066, 72, kW, 300}));
  // A list longer than the screen gets what is free.
  EXPECT_EQ(MergedAlertPlace(area, buttons, kW, 5000), (ScreenRect{1066, 72, kW, 696}));
  EXPECT_EQ(MergedAlertPlace(area, std::nullopt, kW, 5000), (ScreenRect{1066, 32, kW, 736}));
  // Buttons in the middle of the column: the part above when it is tall enough, else the taller.
  const ScreenRect middle = TitleButtonsArea({900, 400, 466, 300});
  EXPECT_EQ(MergedAlertPlace(area, middle, kW, 300), (ScreenRect{1066, 32, kW, 300}));
  EXPECT_EQ(MergedAlertPlace(area, middle, kW, 400), (ScreenRect{1066, 32, kW, 368}));
  EXPECT_FALSE(MergedAlertPlace(area, middle, kW, 400).Intersects(middle));
}

TEST(WorkingWindowPlace, CentredOnTheScreenAndInsideTheWorkArea) {
  struct Case {
    const char* what;
    ScreenRect screen, workArea, expected;
  };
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

TEST(MergedAlert, OneLinePerAlertWithOrderNumberAndAmount) {
  EXPECT_EQ(MergedAlertCaption(12), "12 笔新收款");
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"微信收款:12.50元\r\n订单号:WX1\r\n支付时间:2024-05-01 09:05:03", "订单号:WX1  12.50元"},
      {"支付宝收款:105元\r\n订单号:ZFB1\r\n支付时间:09:00", "订单号:ZFB1  105元"},
      {"微信收款:\r\n订单号:W2\r\n支付时间:09:00", "订单号:W2  "},
      {"A12 点购商品\r\n支付类型:现金\r\n金额:8.00元", "A12 点购商品  支付类型:现金  金额:8.00元"},
      {"打印失败：打印机 X 拒绝打印任务", "打印失败：打印机 X 拒绝打印任务"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlertSummaryLine(c.text), c.line) << c.text;
  }
}

// A merged alert lists the latest lines only, however long the burst, and counts them all.
TEST(MergedAlert, ListsTheLatestLinesAndCountsThemAll) {
  MergedAlert few;
  for (const char* line : {"订单号:1  1元", "订单号:2  2元"}) few.Add(line);
  EXPECT_EQ(few.Caption(), "2 笔新收款");
  EXPECT_EQ(few.Text(), "订单号:1  1元\n订单号:2  2元");
  EXPECT_EQ(few.Rows(), 2u);

  MergedAlert burst;
  for (int i = 1; i <= 1500; ++i) burst.Add("订单号:" + std::to_string(i));
  EXPECT_EQ(burst.Total(), 1500u);
  EXPECT_EQ(burst.Caption(), "1500 笔新收款");
  ASSERT_EQ(burst.Lines().size(), kMergedAlertLines);
  EXPECT_EQ(burst.Lines().front(), "订单号:" + std::to_string(1500 - kMergedAlertLines + 1));
  EXPECT_EQ(burst.Lines().back(), "订单号:1500");
  const std::string text = burst.Text();
  EXPECT_EQ(text.substr(0, text.find('\n')), "共 1500 笔");
  EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), kMergedAlertLines);
  EXPECT_EQ(burst.Rows(), kMergedAlertLines + 1);
}

}  // namespace
}  // namespace tavro
