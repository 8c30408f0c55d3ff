// The main window, splash and alerts on a real X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "XvfbServer.h"
#include "station/gtk/AlertManager.h"
#include "station/gtk/MainWindow.h"
#include "station/gtk/Splash.h"
#include "station/gtk/TrayIcon.h"

namespace tavro {
namespace {

// Runs the GTK main loop until `done` holds or the time-out passes.
bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(5000);
  }
  return true;
}

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::XvfbServer("1600x1000x24");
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
  MainWindow win;
  int firstShows = 0;
  win.onFirstShow = [&] { ++firstShows; };
  EXPECT_NE(win.Handle(), 0u);
  EXPECT_STREQ(gtk_window_get_title(win.Window()), "吧台商品销售");
  EXPECT_FALSE(gtk_window_get_decorated(win.Window()));
  win.ShowAndRaise();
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

  gtk_window_move(win.Window(), 10, 10);
  win.ResizeAfterLogin();
  ASSERT_TRUE(SpinUntil([&] {
    int x, y, w, h;
    gtk_window_get_size(win.Window(), &w, &h);
    gtk_window_get_position(win.Window(), &x, &y);
    return w == 1200 && h == 780 && x == 200 && y == 110;
  })) << "not grown to 1200x780 at the centre of a 1600x1000 screen";

  bool closed = false;
  win.onClose = [&] { closed = true; };
  win.Close();
  win.Close();
  EXPECT_TRUE(closed);
}

TEST_F(GuiTest, SplashCoversTheWindowUntilHidden) {
  MainWindow win;
  Splash splash(win.Window(), std::string(TAVRO_SOURCE_DIR) + "/assets/splash.png");
  EXPECT_FALSE(splash.IsVisible());
  splash.Show();
  EXPECT_TRUE(splash.IsVisible());
  splash.Hide();
  EXPECT_FALSE(splash.IsVisible());
}

// No main window on screen: from the default corner, the bottom right, upwards.
TEST_F(GuiTest, AlertsStackFromTheBottomRightAndCloseByThemselves) {
  AlertManager alerts(400);
  alerts.Show("Orvane提示", "微信支付：12.50元");
  alerts.Show("Orvane提示", "second");
  alerts.Show("Orvane提示", "third");
  EXPECT_EQ(alerts.Count(), 3u);
  GList* tops = gtk_window_list_toplevels();
  int atBottomRight = 0;
  for (GList* l = tops; l != nullptr; l = l->next) {
    int x, y;
    gtk_window_get_position(GTK_WINDOW(l->data), &x, &y);
    if (x == 1300 && (y == 800 || y == 600 || y == 400)) ++atBottomRight;
  }
  g_list_free(tops);
  EXPECT_EQ(atBottomRight, 3);
  EXPECT_TRUE(SpinUntil([&] { return alerts.Count() == 0; }, 3000));
}

// Mean colourfulness (max - min channel) of a pixbuf's visible pixels.
struct PixStats {
  double chroma = 0;
};
PixStats Stats(GdkPixbuf* pix) {
  const int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  const int n = gdk_pixbuf_get_n_channels(pix), stride = gdk_pixbuf_get_rowstride(pix);
  const bool alpha = gdk_pixbuf_get_has_alpha(pix);
  const guchar* px = gdk_pixbuf_read_pixels(pix);
  PixStats st;
  long count = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      if (alpha && p[3] < 128) continue;
      st.chroma += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      ++count;
    }
  }
  if (count > 0) {
    st.chroma /= static_cast<double>(count);
  }
  return st;
}

// GtkStatusIcon is deprecated in GTK 3, and what X11 trays still speak.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The tray follows the link: greyed with "未连接" until connected, the program's own colours with
// "已连接" while connected, and back when the link drops.
TEST_F(GuiTest, TrayIconTooltipAndPictureFollowTheLink) {
  const std::string file = std::string(TAVRO_SOURCE_DIR) + "/assets/tavro.png";
  TrayIcon tray(file);
  GtkStatusIcon* icon = tray.StatusIcon();
  GdkPixbuf* original = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(original, nullptr);
  const PixStats own = Stats(original);
  ASSERT_GT(own.chroma, 20.0) << "the program's icon is expected to be coloured";
  g_object_unref(original);

  auto tooltip = [&] {
    gchar* t = gtk_status_icon_get_tooltip_text(icon);
    std::string s = t != nullptr ? t : "";
    g_free(t);
    return s;
  };
  struct Step {
    bool connected;
    const char* tooltip;
  };
  // Before the first state arrives the link is not up.
  EXPECT_EQ(tooltip(), "吧台商品销售 - 未连接");
  for (const Step& step :
       {Step{true, "吧台商品销售 - 已连接"}, Step{false, "吧台商品销售 - 未连接"},
        Step{true, "吧台商品销售 - 已连接"}}) {
    tray.SetConnected(step.connected);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    EXPECT_EQ(tooltip(), step.tooltip);
    ASSERT_EQ(gtk_status_icon_get_storage_type(icon), GTK_IMAGE_PIXBUF);
    const PixStats shown = Stats(gtk_status_icon_get_pixbuf(icon));
    if (step.connected) {
      EXPECT_NEAR(shown.chroma, own.chroma, 0.01);
    } else {
      EXPECT_LT(shown.chroma, 1.0) << "not greyed";
    }
  }
  // The embedded window keeps the program's caption whatever the state.
  EXPECT_STREQ(gtk_status_icon_get_title(icon), "吧台商品销售");
}

#pragma GCC diagnostic pop

}  // namespace
}  // namespace tavro
