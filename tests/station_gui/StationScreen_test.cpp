// The station's windows as a cashier meets them, under a window manager (openbox) on a 1366 × 768
// screen: payment alerts beside the small window, from the owner's corner over a maximised one,
// never covering each other nor the page's title-bar buttons, the merged one kept while its
// payments are heard; the tray icon and a minimised window, the working size on a small screen,
// closing from the frame.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "StationFixture.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "X11Probe.h"
#include "base/IniFile.h"
#include "station/ScreenPlacement.h"

namespace tavro {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CountLines;
using test::Eventually;
using test::RunCommand;
using test::SimProcess;

struct WindowOnScreen {
  uint64_t id;
  std::string name;
  ScreenRect rect;
};

// A visible window's rectangle as xdotool reports it; nullopt when it has gone meanwhile.
std::optional<ScreenRect> RectOf(uint64_t id) {
  std::string out;
  try {
    out = RunCommand("xdotool getwindowgeometry " + std::to_string(id) + " 2>/dev/null");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::smatch m;
  if (!std::regex_search(
          out, m, std::regex(R"(Position: (-?\d+),(-?\d+)[^\n]*\n\s*Geometry: (\d+)x(\d+))")))
    return std::nullopt;
  return ScreenRect{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The visible windows whose name matches the extended regular expression `pattern`.
std::vector<WindowOnScreen> Visible(const std::string& pattern) {
  std::vector<WindowOnScreen> all;
  std::string ids;
  try {
    ids = RunCommand("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
  } catch (const std::exception&) {
    return all;  // none
  }
  std::istringstream lines(ids);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const uint64_t id = std::stoull(line);
    std::string name;
    try {
      name = RunCommand("xdotool getwindowname " + line + " 2>/dev/null");
    } catch (const std::exception&) {
      continue;
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (auto rect = RectOf(id)) all.push_back({id, name, *rect});
  }
  return all;
}

std::vector<WindowOnScreen> Alerts() {
  return Visible("^Orvane提示$|^[0-9]+ 笔新收款$");
}

std::string Describe(const std::vector<WindowOnScreen>& windows) {
  std::ostringstream os;
  for (const auto& w : windows)
    os << w.name << " " << w.rect.width << "x" << w.rect.height << "+" << w.rect.x << "+"
       << w.rect.y << "; ";
  return os.str();
}

void ClickOn(const ScreenRect& r) {
  RunCommand("xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
             std::to_string(r.y + r.height / 2) + " click 1");
}

std::string Payment(int n) {
  return R"({"Cmd":1,"MessageId":"win-)" + std::to_string(n) +
         R"(","cTime":"2026-12-13 12:00:00","Msg":{"paytype":1,"je":")" + std::to_string(n) +
         R"(.50","post_order_no":"P)" + std::to_string(n) + R"("}})";
}

// The screen as the cashier sees it, kept beside the test's binaries.
void Screenshot(const std::string& name) {
  std::this_thread::sleep_for(300ms);  // painted: a picture, not a check
  const std::string path = test::BinaryDir() + "/" + name + ".png";
  RunCommand("import -window root " + path);
  ::testing::Test::RecordProperty("screenshot", path);
}

class StationScreenTest : public test::StationFixture {
 protected:
  static void SetUpTestSuite() {
    StartDisplay("1366x768x24");
    wm_ = new test::LineProcess({"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(Eventually([] { return test::X11WorkArea().height > 0 && WmRunning(); }, 10s));
  }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
    StopDisplay();
  }
  // The window manager has taken the screen (it names itself on the root window).
  static bool WmRunning() {
    return CountLines("xprop -root _NET_SUPPORTING_WM_CHECK | grep -F 'window id'") == 1;
  }

  // The main window (not the tray icon, which carries its caption too): the largest of them.
  std::optional<WindowOnScreen> MainWindow() {
    std::optional<WindowOnScreen> main;
    for (const auto& w : Visible("^吧台商品销售$")) {
      if (!main || w.rect.width * w.rect.height > main->rect.width * main->rect.height) main = w;
    }
    return main;
  }

  // Sends one payment and waits for its acknowledgement, which follows its alert.
  void Pay(SimProcess& sim, int n) {
    const size_t from = sim.LineCount();
    sim.Send(Payment(n));
    ASSERT_TRUE(sim.WaitFor(test::IsFrame(6031), from)) << "payment " << n;
  }

  static inline test::LineProcess* wm_ = nullptr;
};

// Alerts go around the small main window without overlapping it or each other and inside the work
// area; once no more fit they become one alert that lists them; a click takes an alert away.
TEST_F(StationScreenTest, AlertsStackWithoutOverlapMergeWhenFullAndGoAtAClick) {
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  const ScreenRect area = test::X11WorkArea();

  // One alert, gone at a click long before it would close by itself.
  Pay(sim, 1);
  ASSERT_TRUE(Eventually([&] { return Alerts().size() == 1; }));
  const auto shown = std::chrono::steady_clock::now();
  const ScreenRect first = Alerts().at(0).rect;
  ClickOn(first);
  if (std::chrono::steady_clock::now() - shown > 3s)
    GTEST_SKIP() << "too slow here to tell a click from the alert's own time-out (5 s)";
  EXPECT_TRUE(Eventually([&] { return Alerts().empty(); }, 1500ms)) << Describe(Alerts());

  // One after another until they no longer fit around the window: then one alert merges all.
  const std::optional<WindowOnScreen> main = MainWindow();
  ASSERT_TRUE(main);
  const size_t fit = AlertSlots(area, main->rect, AlertCorner::BottomRight, 300, 200).slots.size();
  ASSERT_GE(fit, 3u) << main->rect;
  // Sent together, so that none closes by itself (5 s) before the screen is full.
  for (int n = 2; n <= static_cast<int>(fit) + 1; ++n) Pay(sim, n);
  std::vector<WindowOnScreen> alerts;
  ASSERT_TRUE(Eventually([&] { return (alerts = Alerts()).size() == fit; }))
      << "window " << main->rect << ": " << Describe(Alerts());
  for (size_t i = 0; i < alerts.size(); ++i) {
    EXPECT_TRUE(alerts[i].rect.Inside(area)) << Describe(alerts);
    EXPECT_FALSE(alerts[i].rect.Intersects(main->rect)) << Describe(alerts);
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(alerts[i].rect.Intersects(alerts[j].rect)) << Describe(alerts);
  }
  Screenshot("station-alerts-beside-window");
  const std::string trace = Describe(alerts);
  Pay(sim, static_cast<int>(fit) + 2);
  ASSERT_TRUE(Eventually([&] {
    alerts = Alerts();
    return alerts.size() == 1 && alerts[0].name.find("笔新收款") != std::string::npos;
  })) << Describe(Alerts());
  EXPECT_TRUE(alerts[0].rect.Inside(area)) << Describe(alerts);
  EXPECT_FALSE(alerts[0].rect.Intersects(main->rect)) << Describe(alerts);
  RecordProperty("alerts", trace);
  const ScreenRect list = Alerts().at(0).rect;
  EXPECT_GT(list.height, 200) << "its lines take more than one alert's room";
  ClickOn(list);
  EXPECT_TRUE(Eventually([&] { return Alerts().empty(); }, 1500ms)) << Describe(Alerts());
}

// After the login the window fits the small screen's work area; its title-bar buttons at the top
// right stay uncovered by alerts; maximising twice keeps the window maximised.
TEST_F(StationScreenTest, LoggedInWindowFitsAndAlertsLeaveItsTitleButtonsFree) {
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  const ScreenRect area = test::X11WorkArea();
  PageCommand("login a1 83");
  std::optional<WindowOnScreen> main;
  ASSERT_TRUE(Eventually([&] {
    main = MainWindow();
    return main && main->rect.width == 1200;
  })) << Geometry();
  EXPECT_TRUE(main->rect.Inside(area)) << Geometry();
  EXPECT_EQ(main->rect, WorkingWindowPlace({0, 0, 1366, 768}, area, 1200, 780)) << Geometry();

  for (const char* state : {"working size", "maximised"}) {
    SCOPED_TRACE(state);
    main = MainWindow();
    ASSERT_TRUE(main);
    const ScreenRect buttons = TitleButtonsArea(main->rect);
    for (int n = 0; n < 2; ++n) Pay(sim, state[0] == 'w' ? 100 + n : 200 + n);
    ASSERT_TRUE(Eventually([&] { return Alerts().size() == 2; })) << Describe(Alerts());
    for (const auto& alert : Alerts()) {
      EXPECT_FALSE(alert.rect.Intersects(buttons)) << Describe(Alerts());
      EXPECT_TRUE(alert.rect.Inside(area)) << Describe(Alerts());
    }
    // Out of the way for the next round.
    for (auto alerts = Alerts(); !alerts.empty(); alerts = Alerts()) {
      ClickOn(alerts[0].rect);
      ASSERT_TRUE(Eventually([&] { return Alerts().size() < alerts.size(); }));
    }
    if (state[0] == 'w') {
      PageCommand("max");
      ASSERT_TRUE(Eventually([&] {
        main = MainWindow();
        return main && main->rect == area;
      })) << Geometry();
    }
  }
  // A page may call JsMaxFrm on every load to make sure: a second call never restores.
  PageCommand("max");
  std::this_thread::sleep_for(700ms);
  main = MainWindow();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->rect, area) << Geometry();
}

// Over a maximised window alerts stack from the corner the owner chose; the merged alert of a burst
// stays while its payments are heard on a card at a real card's pace, long after an alert's own
// five seconds, and goes once they have been.
TEST_F(StationScreenTest, OverAMaximisedWindowFromTheOwnersCornerAndTheMergedOneStaysWhileHeard) {
  test::PacedSoundCard card;
  std::filesystem::copy_file(card.ConfigPath(), dir_ / "asound.conf",
                             std::filesystem::copy_options::overwrite_existing);
  WriteIniString(dir_ / "SetConfig.ini", "station", "alertcorner", "topleft");
  SimProcess sim(8885, {"--listen", addr_});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(sim.WaitFor(test::IsFrame(6025)));
  const ScreenRect area = test::X11WorkArea();
  PageCommand("login a1 83");
  PageCommand("max");
  ASSERT_TRUE(Eventually([&] {
    auto main = MainWindow();
    return main && main->rect == area;
  })) << Geometry();

  Pay(sim, 1);
  ASSERT_TRUE(Eventually([&] { return Alerts().size() == 1; }));
  EXPECT_EQ(Alerts().at(0).rect, (ScreenRect{area.x, area.y, 300, 200})) << "at the top left";
  Screenshot("station-alerts-top-left");

  // A burst: long amounts, so that they take a while to be heard.
  for (int n = 1234; n <= 1238; ++n) {
    const size_t from = sim.LineCount();
    sim.Send(R"({"Cmd":1,"MessageId":"burst-)" + std::to_string(n) +
             R"(","cTime":"2026-12-13 12:00:00","Msg":{"paytype":2,"je":")" + std::to_string(n) +
             R"(.56","post_order_no":"B)" + std::to_string(n) + R"("}})");
    ASSERT_TRUE(sim.WaitFor(test::IsFrame(6031), from));
  }
  std::vector<WindowOnScreen> alerts;
  ASSERT_TRUE(Eventually([&] {
    alerts = Alerts();
    return alerts.size() == 1 && alerts[0].name.find("笔新收款") != std::string::npos;
  })) << Describe(Alerts());
  const size_t mergedAt = card.BytesPlayed();
  EXPECT_TRUE(alerts[0].rect.Inside(area)) << Describe(alerts);
  EXPECT_EQ(alerts[0].rect.x, area.x) << Describe(alerts);
  EXPECT_EQ(alerts[0].rect.y, area.y) << Describe(alerts);
  EXPECT_LE(alerts[0].rect.height, 320) << Describe(alerts);
  Screenshot("station-alerts-merged");

  // Heard for longer than an alert stays by itself: the merged one is still there.
  constexpr size_t kPast = 44100 * 7;
  ASSERT_TRUE(Eventually([&] { return card.BytesPlayed() - mergedAt >= kPast; }, 60s))
      << "the burst was heard in less than seven seconds";
  EXPECT_EQ(Alerts().size(), 1u) << "gone while its payments were still being heard";
  ASSERT_TRUE(Eventually([&] { return Alerts().empty(); }, 120s)) << Describe(Alerts());
  const size_t goneAt = card.BytesPlayed();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(card.BytesPlayed(), goneAt) << "gone before its payments had all been heard";
}

// With a tray: one click brings a minimised window back. Without one: the page's hide minimises,
// so the window stays within reach of the task bar.
TEST_F(StationScreenTest, TrayClickRestoresAMinimisedWindowAndWithoutATrayHideMinimises) {
  {
    test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                              "request", "--height", "32"});
    Start();
    ASSERT_TRUE(LogHas("page-loaded"));
    ASSERT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; })) << "icon not embedded";
    const uint64_t id = MainWindow()->id;
    PageCommand("min");
    ASSERT_TRUE(Eventually([&] { return test::X11WindowState(id) == 3; })) << "not minimised";
    RunCommand("xdotool mousemove 1349 16 click 1");
    EXPECT_TRUE(Eventually([&] { return test::X11WindowState(id) == 1; })) << "not restored";
    EXPECT_TRUE(Eventually([&] { return VisibleMainWindows() == 2; }));
    // In front: the window manager gave it the focus.
    EXPECT_TRUE(Eventually([&] {
      try {
        return RunCommand("xdotool getactivewindow 2>/dev/null") == std::to_string(id) + "\n";
      } catch (const std::exception&) {
        return false;  // nothing active yet
      }
    }));
    // On screen, a click still hides it into the tray.
    RunCommand("xdotool mousemove 1349 16 click 1");
    EXPECT_TRUE(Eventually([&] { return test::X11WindowState(id) == 0; })) << "not hidden";
    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitExit(pid_), 0);
    pid_ = -1;
    trayer.Stop();
  }
  Start();
  ASSERT_TRUE(Eventually([&] {
    std::string log = Log();
    return log.find("page-loaded", log.find("page-loaded") + 1) != std::string::npos;
  }));
  ASSERT_TRUE(Eventually([&] { return VisibleMainWindows() == 1; }));
  const uint64_t id = MainWindow()->id;
  PageCommand("hide");
  EXPECT_TRUE(Eventually([&] { return test::X11WindowState(id) == 3; }))
      << "hidden with no tray to bring it back";
}

// The first start points at the tray, once per installation, beside the icon and clear of the
// screen's edges; the tray menu's "使用说明" opens the owner's guide.
TEST_F(StationScreenTest, TheFirstStartPointsAtTheTrayOnceAndItsMenuOpensTheGuide) {
  WriteIniString(dir_ / "SetConfig.ini", "station", "trayhint", "");
  fs::create_directory(dir_ / "docs");
  fs::copy_file(test::SourceDir() + "/docs/owner-guide.md", dir_ / "docs/owner-guide.md");
  test::LineProcess trayer({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                            "request", "--height", "32"});
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  std::vector<WindowOnScreen> hint;
  ASSERT_TRUE(Eventually([&] { return (hint = Visible("^提示 - 吧台商品销售$")).size() == 1; }))
      << "no hint";
  const std::string shot = test::BinaryDir() + "/test-artefacts/first-start-hint.png";
  RunCommand("mkdir -p '" + test::BinaryDir() + "/test-artefacts' && import -window root '" + shot +
             "'");
  const ScreenRect work = test::X11WorkArea();
  const ScreenRect& r = hint[0].rect;
  EXPECT_TRUE(r.x >= work.x && r.y >= work.y && r.x + r.width <= work.x + work.width &&
              r.y + r.height <= work.y + work.height)
      << Describe(hint) << " see " << shot;
  EXPECT_LT(r.y, work.y + work.height / 2) << "not beside the tray at the top: " << Describe(hint);
  EXPECT_EQ(ReadIniString(dir_ / "SetConfig.ini", "station", "trayhint", ""), "1");

  RunCommand("xdotool mousemove 1349 16 click 3");
  std::this_thread::sleep_for(500ms);
  RunCommand("xdotool key Down Down Return");  // 设置, 使用说明
  EXPECT_TRUE(Eventually([&] { return Visible("^使用说明 - 吧台商品销售$").size() == 1; }))
      << Describe(Visible(".*"));

  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitExit(pid_), 0);
  Start();
  ASSERT_TRUE(Eventually([&] {
    std::string log = Log();
    return log.find("page-loaded", log.find("page-loaded") + 1) != std::string::npos;
  }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(Visible("^提示 - 吧台商品销售$").empty()) << "the hint came again";
  trayer.Stop();
}

// The frame's close (here the window manager's close request) asks before it ends the station:
// "取消" keeps it, "确定" ends it as the page's exit does; also for a minimised window.
TEST_F(StationScreenTest, ClosingFromTheWindowManagerAsksFirst) {
  Start();
  ASSERT_TRUE(LogHas("page-loaded"));
  ASSERT_TRUE(Eventually([&] { return VisibleMainWindows() == 1; }));
  const uint64_t main = MainWindow()->id;
  auto question = [&]() -> std::optional<uint64_t> {
    for (const auto& w : Visible("^吧台商品销售$"))
      if (w.id != main) return w.id;
    return std::nullopt;
  };
  // Escape and a stray Enter both keep the station running ("取消" is the default); "确定",
  // reached with Tab, ends it.
  for (const char* keys : {"Escape", "Return", "Tab Return"}) {
    SCOPED_TRACE(keys);
    const bool ends = std::string(keys) == "Tab Return";
    if (ends) {
      // Closed from the task bar while minimised: the question comes up in sight all the same.
      PageCommand("min");
      ASSERT_TRUE(Eventually([&] { return test::X11WindowState(main) == 3; }));
    }
    test::X11RequestClose(main);
    std::optional<uint64_t> dialog;
    ASSERT_TRUE(Eventually([&] { return (dialog = question()).has_value(); })) << "no question";
    EXPECT_EQ(WaitExit(pid_, 300ms), -1) << "ended without asking";
    RunCommand("xdotool windowactivate --sync " + std::to_string(*dialog) + " key " + keys);
    if (!ends) {
      EXPECT_TRUE(Eventually([&] { return !question(); }));
      EXPECT_EQ(WaitExit(pid_, 500ms), -1) << "ended although the cashier said no";
      EXPECT_EQ(VisibleMainWindows(), 1);
    }
  }
  EXPECT_EQ(WaitExit(pid_), 0);
  pid_ = -1;
}

}  // namespace
}  // namespace tavro
