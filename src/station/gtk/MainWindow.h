// The station's borderless main window on GTK 3 (X11): the browser fills it, the page moves and
// sizes it through the window operations below. All calls run on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace tavro {

constexpr const char* kMainCaption = "吧台商品销售";
constexpr int kSmallWidth = 452, kSmallHeight = 248;
constexpr int kWorkWidth = 1200, kWorkHeight = 780;
// What closing the window from its frame asks, as the counter page's own exit button does.
constexpr const char* kExitQuestion = "退出吧台程序？";
constexpr const char* kExitWarning = "退出后，新的付款和商品订单将不再播报，也不再弹出提示。";

class MainWindow {
 public:
  MainWindow();
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* Window() const { return window_; }
  // The X11 window id (the handle a later copy is told about); realises the window.
  uint32_t Handle();
  // Puts the browser (or any widget) into the window, filling it without margins.
  void SetContent(GtkWidget* widget);

  // Visible, restored if minimized, brought in front without staying on top.
  void ShowAndRaise();
  // Hidden only where something can show it again (`canHide`: the tray icon is in a tray);
  // otherwise minimised to the task bar.
  void Hide();
  void Minimize();
  // Maximises; a window already maximised stays so.
  void Maximize();
  // Lets the window manager move the window with the pointer; `done` runs when the button is up.
  void DragMove(std::function<void()> done);
  // The topmost step of ShowAndRaise, then the keyboard focus to `focus`; shows nothing hidden.
  void BringToFrontAndFocus(GtkWidget* focus);
  // Grows to 1200 × 780 (at most the work area) centred on the primary screen, and redraws
  // before returning.
  void ResizeAfterLogin();
  // Visible in the tray's sense: shown, minimized or not.
  bool IsVisible() const;
  bool IsMinimized() const { return minimized_; }
  bool IsMaximized() const { return maximized_; }
  // Ends the station: runs the close handler once.
  void Close();
  // Asks the cashier whether to end the station (kExitQuestion, with kExitWarning); "确定"
  // closes, "取消" is the default answer.
  void AskClose();

  std::function<void()> onFirstShow;  // the first showing (the splash)
  std::function<void()> onClose;      // the window was closed (tray, page, signal)
  std::function<bool()> canHide;      // a hidden window can be shown again (unset: it can)

 private:
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void OnShow(GtkWidget*, gpointer self);
  static gboolean OnState(GtkWidget*, GdkEventWindowState* e, gpointer self);
  void Raise();

  GtkWindow* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  bool shownOnce_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool closed_ = false;
  GtkWidget* question_ = nullptr;  // the close question while it is up
  guint dragTimer_ = 0;
};

}  // namespace tavro
