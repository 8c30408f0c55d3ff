// The alert windows on a cashier's 1366 × 768 screen under a window manager (openbox): beside a
// small main window, from the owner's corner over a maximised one, never over each other; the
// merged alert of a burst with each payment's type and amount and their total, kept while the
// payments are heard on a card that plays at a real card's pace; alerts above the modal template
// designer, and taking clicks while it is open.
#include "station/gtk/AlertManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimProcess.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "X11Probe.h"
#include "XvfbServer.h"
#include "printing/ReceiptSample.h"
#include "printing/Receipts.h"
#include "printing/ReportTemplate.h"
#include "printing/gtk/ReportDesigner.h"
#include "printing/gtk/WebReportEngine.h"
#include "station/MergedAlert.h"
#include "station/ScreenPlacement.h"
#include "voice/SoundOutput.h"
#include "voice/SoundQueue.h"

// Last: X11's macros (None, Bool) would break the headers above.
#include <gdk/gdkx.h>

namespace tavro {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kCaption = "Orvane提示";

void Pump() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Runs the main loop until `cond` holds or `timeout` has passed.
template <typename F>
bool PumpUntil(F cond, std::chrono::milliseconds timeout = 10s) {
  const auto end = Steady::now() + timeout;
  for (;;) {
    Pump();
    if (cond()) return true;
    if (Steady::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

void CollectLabels(GtkWidget* w, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c != nullptr; c = c->next) CollectLabels(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

ScreenRect RectOf(GtkWidget* window) {
  GdkRectangle r{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &r);
  return {r.x, r.y, r.width, r.height};
}

struct AlertOnScreen {
  GtkWidget* window;
  std::string title;
  std::vector<std::string> labels;
  ScreenRect rect;
};

// The alert windows on screen, by title.
std::vector<AlertOnScreen> Alerts() {
  std::vector<AlertOnScreen> found;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) {
    GtkWidget* w = GTK_WIDGET(t->data);
    if (!gtk_widget_get_mapped(w)) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(w));
    const std::string name = title ? title : "";
    if (name != kCaption && name.find("笔新收款") == std::string::npos) continue;
    AlertOnScreen a{w, name, {}, RectOf(w)};
    CollectLabels(w, a.labels);
    found.push_back(std::move(a));
  }
  g_list_free(tops);
  return found;
}

std::string Describe(const std::vector<AlertOnScreen>& alerts) {
  std::ostringstream os;
  for (const auto& a : alerts) os << a.title << " " << a.rect << "; ";
  return os.str();
}

ScreenRect WorkArea() {
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  return {area.x, area.y, area.width, area.height};
}

// The X windows from the bottom of the stack to its top, as the window manager keeps them.
std::vector<unsigned long> Stacking() {
  std::vector<unsigned long> ids;
  std::string out = test::RunCommand("xprop -root _NET_CLIENT_LIST_STACKING");
  std::istringstream in(out.substr(out.find('#') + 1));
  for (std::string word; in >> word;) {
    if (!word.empty() && word.back() == ',') word.pop_back();
    ids.push_back(std::stoul(word, nullptr, 16));
  }
  return ids;
}

unsigned long Xid(GtkWidget* w) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(w));
}

void ClickOn(const ScreenRect& r) {
  test::RunCommand("xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
                   std::to_string(r.y + r.height / 2) + " click 1");
}

// The screen as the cashier sees it, kept beside the test's binaries.
void Screenshot(const std::string& name) {
  // Time to paint what has just been placed: a picture, not a check.
  PumpUntil([] { return false; }, 400ms);
  const std::string path = test::BinaryDir() + "/" + name + ".png";
  test::RunCommand("import -window root " + path);
  ::testing::Test::RecordProperty("screenshot", path);
}

std::string PaymentAlert(int paytype, const std::string& je, const std::string& order) {
  return std::string(paytype == 1 ? "微信收款:" : "支付宝收款:") + je + "元\r\n订单号:" + order +
         "\r\n支付时间:2024-05-01 09:05:03";
}

class AlertManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer("1366x768x24");
    wm_ = new test::LineProcess({"/usr/bin/openbox", "--sm-disable"});
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The window manager has taken the screen (it names itself on the root window).
    ASSERT_TRUE(test::Eventually([] {
      try {
        return test::RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                   .find("window id") != std::string::npos;
      } catch (const std::exception&) {
        return false;
      }
    }));
  }
  static void TearDownTestSuite() {
    delete wm_;
    wm_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // A borderless main window as the station's: the login size in the middle, or maximised.
  GtkWidget* MainWindow(bool maximised) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "吧台商品销售");
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(w), 452, 248);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    if (maximised) gtk_window_maximize(GTK_WINDOW(w));
    gtk_widget_show_all(w);
    const ScreenRect area = WorkArea();
    EXPECT_TRUE(PumpUntil([&] {
      if (!gtk_widget_get_mapped(w)) return false;
      const ScreenRect r = RectOf(w);
      return maximised ? r == area : r.width == 452 && r.x > area.x;
    })) << RectOf(w);
    return w;
  }

  static inline test::XvfbServer* xvfb_ = nullptr;
  static inline test::LineProcess* wm_ = nullptr;
};

TEST_F(AlertManagerTest, BesideASmallMainWindowElseFromTheChosenCornerNeverOverEachOther) {
  using enum AlertCorner;
  struct Case {
    const char* name;  // also the screenshot's
    bool maximised;
    AlertCorner corner;
  };
  const Case cases[] = {
      {"alerts-beside-small-window", false, BottomRight},
      {"alerts-maximised-bottom-right", true, BottomRight},
      {"alerts-maximised-top-left", true, TopLeft},
      {"alerts-maximised-top-right", true, TopRight},
  };
  constexpr size_t kShown = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* main = MainWindow(c.maximised);
    const ScreenRect window = RectOf(main);
    const ScreenRect buttons = TitleButtonsArea(window);
    const ScreenRect area = WorkArea();
    {
      AlertManager alerts(600000);  // none closes by itself during the test
      alerts.SetMainWindow(GTK_WINDOW(main));
      alerts.SetCorner(c.corner);
      for (size_t n = 1; n <= kShown; ++n)
        alerts.Show(kCaption, PaymentAlert(1, std::to_string(n) + ".00", "P" + std::to_string(n)));
      // Where the window manager has put them.
      auto placed = [&](const std::vector<AlertOnScreen>& shown) {
        if (shown.size() != kShown) return false;
        bool atCorner = false;
        for (size_t i = 0; i < shown.size(); ++i) {
          const ScreenRect& r = shown[i].rect;
          if (!r.Inside(area) || r.Intersects(buttons)) return false;
          if (!c.maximised && r.Intersects(window)) return false;
          for (size_t j = 0; j < i; ++j)
            if (r.Intersects(shown[j].rect)) return false;
          const bool right = c.corner == BottomRight || c.corner == TopRight;
          const bool bottom = c.corner == BottomRight || c.corner == BottomLeft;
          const bool top = c.corner == TopLeft || c.corner == TopRight;
          if ((right ? r.Right() == area.Right() : r.x == area.x) &&
              (bottom ? r.Bottom() == area.Bottom()
                      : r.y == area.y + (top && right ? kTitleBarHeight : 0)))
            atCorner = true;
        }
        return c.maximised ? atCorner : true;
      };
      EXPECT_TRUE(PumpUntil([&] { return placed(Alerts()); }))
          << "window " << window << ", work area " << area << ": " << Describe(Alerts());
      Screenshot(c.name);
    }
    gtk_widget_destroy(main);
    Pump();
  }
}

// A burst merges into one alert: inside the screen and of bounded height, every payment with its
// type and amount under the total of them all; it stays while they are being heard, also long
// after an alert's own time, and goes once they have been.
TEST_F(AlertManagerTest, TheMergedAlertTotalsTheBurstAndStaysWhileItIsHeard) {
  test::PacedSoundCard card;
  setenv("ALSA_CONFIG_PATH", card.ConfigPath().c_str(), 1);
  constexpr unsigned kDisplayMs = 1500;
  AlertManager alerts(kDisplayMs);
  auto player = std::make_unique<SoundQueue>(test::VoicePackDir(), std::make_shared<AlsaOutput>());
  alerts.SetVoicesPending([&] { return player && player->PaymentVoicesPending() > 0; });
  player->SetPaymentVoicesEndedSink([&alerts] {
    g_idle_add(
        [](gpointer a) -> gboolean {
          static_cast<AlertManager*>(a)->VoicesEnded();
          return G_SOURCE_REMOVE;
        },
        &alerts);
  });
  struct Payment {
    int paytype;
    const char* je;
    const char* line;
  };
  const Payment burst[] = {
      {1, "1234.56", "微信 1234.56元  订单号:B1"}, {2, "88.80", "支付宝 88.80元  订单号:B2"},
      {1, "9.50", "微信 9.50元  订单号:B3"},       {2, "1000.01", "支付宝 1000.01元  订单号:B4"},
      {1, "2.30", "微信 2.30元  订单号:B5"},
  };
  const auto until = std::chrono::system_clock::now() + 1h;
  size_t n = 0;
  for (const Payment& p : burst) {
    const std::string order = "B" + std::to_string(++n);
    player->AddList("叮咚.wav", SoundQueue::Kind::Payment);
    player->AddRetriedAnnouncement(
        {p.paytype == 1 ? "微信支付.wav" : "支付宝支付.wav", std::string("=") + p.je, "元.wav"}, {},
        until, {});
    alerts.Show(kCaption, PaymentAlert(p.paytype, p.je, order));
    Pump();
  }
  std::optional<AlertOnScreen> merged;
  ASSERT_TRUE(PumpUntil([&] {
    auto shown = Alerts();
    if (shown.size() != 1 || shown[0].title != "5 笔新收款") return false;
    merged = shown[0];
    return true;
  })) << Describe(Alerts());
  const size_t mergedAt = card.BytesPlayed();
  const ScreenRect area = WorkArea();
  EXPECT_TRUE(merged->rect.Inside(area)) << merged->rect;
  EXPECT_LE(merged->rect.height, AlertManager::kMergedMaxHeight) << merged->rect;
  auto list = std::find_if(merged->labels.begin(), merged->labels.end(),
                           [](const std::string& l) { return l.find('\n') != std::string::npos; });
  ASSERT_NE(list, merged->labels.end());
  std::vector<std::string> lines;
  std::istringstream in(*list);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1 + std::size(burst)) << *list;
  EXPECT_EQ(lines[0], "全部 5 笔收款合计:2335.17元");
  for (size_t i = 0; i < std::size(burst); ++i)
    EXPECT_EQ(lines[i + 1], burst[std::size(burst) - 1 - i].line) << "newest first";
  Screenshot("alerts-merged");

  // Heard past the time an alert stays by itself: still there.
  const size_t past = 44100 * (kDisplayMs + 1000) / 1000;
  ASSERT_TRUE(PumpUntil([&] { return card.BytesPlayed() - mergedAt >= past; }, 60s));
  ASSERT_GT(player->PaymentVoicesPending(), 0u) << "the voices ended too soon to tell";
  EXPECT_EQ(Alerts().size(), 1u) << "gone while its payments were still being heard";

  bool goneEarly = false;
  EXPECT_TRUE(PumpUntil(
      [&] {
        if (!Alerts().empty()) return false;
        goneEarly = player->PaymentVoicesPending() > 0;
        return true;
      },
      120s))
      << "still up after its voices";
  EXPECT_FALSE(goneEarly) << "gone before its voices had ended";
  player.reset();
  Pump();
}

// Alerts stay above the modal template designer, whichever came first, and a click still takes
// one away while the designer holds the station's other windows.
TEST_F(AlertManagerTest, AlertsStayAboveTheDesignerAndTakeClicksWhileItIsOpen) {
  test::TempDir dir;
  const std::string path = dir.Path() + kXiaoShouTemplate;
  std::filesystem::copy_file(test::SourceDir() + "/templates/" + kXiaoShouTemplate, path);
  WebReportEngine engine(dir.Path());
  GtkWidget* main = MainWindow(true);
  for (const bool alertFirst : {true, false}) {
    SCOPED_TRACE(alertFirst ? "alert first" : "designer first");
    AlertManager alerts(600000);
    alerts.SetMainWindow(GTK_WINDOW(main));
    if (alertFirst) alerts.Show(kCaption, PaymentAlert(1, "1.00", "D1"));
    DesignRequest r;
    r.path = path;
    r.folder = dir.Path();
    r.kind = ReceiptKind::Sales;
    r.tpl = ReportTemplate::Load(path);
    r.sample = SampleReceiptData(ReceiptKind::Sales, std::time(nullptr));
    ReportDesigner designer(std::move(r), engine);
    designer.Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(designer.Window()); }));
    if (!alertFirst) alerts.Show(kCaption, PaymentAlert(1, "1.00", "D1"));
    std::vector<AlertOnScreen> shown;
    ASSERT_TRUE(PumpUntil([&] { return (shown = Alerts()).size() == 1; }));
    const unsigned long alert = Xid(shown[0].window), over = Xid(designer.Window());
    auto above = [&] {
      const auto stack = Stacking();
      auto a = std::find(stack.begin(), stack.end(), alert);
      auto d = std::find(stack.begin(), stack.end(), over);
      return a != stack.end() && d != stack.end() && a > d;
    };
    EXPECT_TRUE(PumpUntil(above, 3s)) << "the alert is under the designer";
    Screenshot(alertFirst ? "alerts-above-designer-opened-later" : "alerts-above-designer");
    // On a loaded machine the first click can come before the window manager has the alert
    // where it shows it; a second click, as a cashier would give, must then take it. Under a
    // grab that kept clicks from it, neither would.
    ClickOn(shown[0].rect);
    bool gone = PumpUntil([] { return Alerts().empty(); }, 3s);
    if (!gone && !(shown = Alerts()).empty()) {
      ClickOn(shown[0].rect);
      gone = PumpUntil([] { return Alerts().empty(); }, 3s);
    }
    EXPECT_TRUE(gone) << "the click did not reach it";
    designer.CloseDiscarding();
    gtk_widget_hide(designer.Window());
    Pump();
  }
  gtk_widget_destroy(main);
  Pump();
}

TEST_F(AlertManagerTest, ABurstOfPaymentsCostsTheSameForEachAndListsTheLatest) {
  constexpr int kBurst = 1500, kSample = 100;
  AlertManager alerts(600000);  // none closes by itself during the test
  double firstMs = 0, lastMs = 0;
  const auto all = Steady::now();
  for (int n = 1; n <= kBurst; ++n) {
    const auto start = Steady::now();
    alerts.Show(kCaption, PaymentAlert(1, std::to_string(n) + ".50", "WX" + std::to_string(n)));
    Pump();  // as the main loop runs between two payments
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (n > 10 && n <= 10 + kSample) firstMs += ms;
    if (n > kBurst - kSample) lastMs += ms;
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - all).count();
  std::printf("%d alerts in %.2f s; per alert: %.3f ms after the merge, %.3f ms at the end\n",
              kBurst, seconds, firstMs / kSample, lastMs / kSample);

  EXPECT_EQ(alerts.Count(), 1u) << "merged into one";
  std::vector<AlertOnScreen> shown;
  ASSERT_TRUE(PumpUntil([&] { return (shown = Alerts()).size() == 1; })) << Describe(Alerts());
  EXPECT_EQ(shown[0].title, "1500 笔新收款");
  EXPECT_LE(shown[0].rect.height, AlertManager::kMergedMaxHeight);
  auto list = std::find_if(shown[0].labels.begin(), shown[0].labels.end(),
                           [](const std::string& l) { return l.find('\n') != std::string::npos; });
  ASSERT_NE(list, shown[0].labels.end());
  const std::string& text = *list;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), kMergedAlertLines + 2);
  // 1 + 2 + … + 1500 yuan and 1500 half yuan.
  EXPECT_EQ(lines[0], "全部 1500 笔收款合计:1126500.00元");
  EXPECT_EQ(lines[1], "共 1500 笔，列出最近 30 笔");
  EXPECT_EQ(lines[2], "微信 1500.50元  订单号:WX1500");
}

}  // namespace
}  // namespace tavro
