/*
 * Feeds made-up offsets from one t0 into StartupSteps, so exact summary text can be compared
 * without waiting; the process's real age gets only a range check.
 */
#include "base/StartupSteps.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using std::chrono::milliseconds;

TEST(StartupSteps, OneLineWithEachStepTheLoadBesideThemAndTheTotal) {
  const auto t0 = StartupSteps::Clock::now();
  StartupSteps steps(t0, milliseconds(140));
  steps.StepEnded("GTK", t0 + milliseconds(20));
  steps.StepEnded("浏览器", t0 + milliseconds(80));
  steps.PageLoadStarted(t0 + milliseconds(85));
  steps.StepEnded("页面开始载入", t0 + milliseconds(90));
  steps.StepEnded("窗口", t0 + milliseconds(170));
  steps.RanBeside("付款记录库", milliseconds(75));
  steps.PageLoadEnded(t0 + milliseconds(560));
  // A step's time runs from the previous step's end (80 - 20 = 60), the load's from its own start
  // (560 - 85 = 475). The total is 140 + 560 = 700, up to the load's end; overlapping times are
  // not added.
  EXPECT_EQ(steps.Summary(),
            "启动用时：程序载入 140 ms，GTK 20 ms，浏览器 60 ms，页面开始载入 10 ms，窗口 80 ms；"
            "页面首次载入 475 ms（“浏览器”之后开始，与其后各步同时进行）；"
            "付款记录库 75 ms（另一线程，同时进行）；共 700 ms");
}

TEST(StartupSteps, WithoutTheProcessStartOrALoadTheTotalRunsToTheLastStep) {
  const auto t0 = StartupSteps::Clock::now();
  StartupSteps steps(t0, std::nullopt);
  steps.StepEnded("设置", t0 + milliseconds(3));
  steps.StepEnded("窗口", t0 + milliseconds(33));
  EXPECT_EQ(steps.Summary(), "启动用时：设置 3 ms，窗口 30 ms；共 33 ms");
  // A step list that runs away stays one bounded line.
  for (int i = 0; i < 1000; ++i) steps.StepEnded("x");
  // size() counts bytes; 1002 steps listed in full would take several thousand.
  EXPECT_LT(steps.Summary().size(), 600u);
}

TEST(StartupSteps, TheProcessStartIsReadFromTheSystem) {
  const auto since = TimeSinceProcessStart();
  ASSERT_TRUE(since.has_value());
  // This test program has been running a little while, not days.
  EXPECT_GE(since->count(), 0);
  EXPECT_LT(since->count(), 3600 * 1000);
}

}  // namespace
}  // namespace tavro
