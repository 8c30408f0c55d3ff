// The main window, splash and alerts on a real X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "XvfbServer.h"
#include "app/gtk/AlertManagerGtk.h"
#include "app/gtk/MainWindowGtk.h"
#include "app/gtk/SplashGtk.h"

namespace tavro {
namespace {

// Runs the GTK main loop until `done` holds or the time-out passes.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // The deadline is looked at only after `done` has failed, so a condition that already holds
    // passes even with a time-out of 0.
    if (std::chrono::steady_clock::now() > until) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
  return true;
}

// One X server and one GTK initialisation serve the whole suite, since GTK is set up once per
// process; each test builds its own windows on that display.
class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer("1600x1000x24");
    // Has to come before gtk_init_check, which opens the display; otherwise GTK could pick another
    // backend, such as Wayland.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  static inline test::XvfbServer* xvfb_ = nullptr;
};

TEST_F(GuiTest, MainWindowStartsSmallAndGrowsCentredOnLogin) {
  TMainWindowGtk win;
  int firstShows = 0;
  win.onFirstShow = [&] { ++firstShows; };
  EXPECT_NE(win.Handle(), 0u);
  EXPECT_STREQ(gtk_window_get_title(win.Window()), "吧台商品销售");
  EXPECT_FALSE(gtk_window_get_decorated(win.Window()));
  win.ShowAndRaise();
  // The window takes its size through X events, so the main loop must run before the size can be
  // relied on.
  ASSERT_TRUE(SpinUntil([&] {
    int w, h;
    gtk_window_get_size(win.Window(), &w, &h);
    return w == 452 && h == 248;
  }));
  win.Hide();
  EXPECT_FALSE(win.IsVisible());
  win.ShowAndRaise();
  EXPECT_TRUE(win.IsVisible());
  EXPECT_EQ(firstShows, 1);  // showing again does not start the page again

  // Moves the window off centre first, so that the position checked below can only come from
  // growing.
  gtk_window_move(win.Window(), 10, 10);
  win.LoginOkChangeFrm();
  // Centred means (1600 - 1200) / 2 = 200 across and (1000 - 780) / 2 = 110 down.
  ASSERT_TRUE(SpinUntil([&] {
    int x, y, w, h;
    gtk_window_get_size(win.Window(), &w, &h);
    gtk_window_get_position(win.Window(), &x, &y);
    return w == 1200 && h == 780 && x == 200 && y == 110;
  })) << "not grown to 1200x780 at the centre of a 1600x1000 screen";

  bool closed = false;
  win.onClose = [&] { closed = true; };
  win.Close();
  // A second Close must be harmless; `closed` is a flag, so the number of onClose calls is not
  // checked.
  win.Close();
  EXPECT_TRUE(closed);
}

TEST_F(GuiTest, SplashCoversTheWindowUntilHidden) {
  TMainWindowGtk win;
  TLoginFrm splash(win.Window(), std::string(TAVRO_SOURCE_DIR) + "/assets/splash.png");
  EXPECT_FALSE(splash.IsVisible());
  splash.Show();
  EXPECT_TRUE(splash.IsVisible());
  splash.Hide();
  EXPECT_FALSE(splash.IsVisible());
}

TEST_F(GuiTest, AlertsStackAtTheTopRightAndCloseByThemselves) {
  TAlertManagerGtk alerts(400);
  alerts.Show("Orvane提示", "微信支付：12.50元");
  alerts.Show("Orvane提示", "second");
  alerts.Show("Orvane提示", "third");
  EXPECT_EQ(alerts.Count(), 3u);
  // The list holds every toplevel of the process, so alerts are recognised by position alone: 300
  // pixels from the right edge (1600 - 1300), 200 apart.
  GList* tops = gtk_window_list_toplevels();
  int atTopRight = 0;
  for (GList* l = tops; l != nullptr; l = l->next) {
    int x, y;
    gtk_window_get_position(GTK_WINDOW(l->data), &x, &y);
    if (x == 1300 && (y == 0 || y == 200 || y == 400)) ++atTopRight;
  }
  // Frees only the list; the windows still belong to GTK.
  g_list_free(tops);
  EXPECT_EQ(atTopRight, 3);
  EXPECT_TRUE(SpinUntil([&] { return alerts.Count() == 0; }, 3000));
}

}  // namespace
}  // namespace tavro
