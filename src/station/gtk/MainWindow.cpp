#include "station/gtk/MainWindow.h"

#include <gdk/gdkx.h>

#include <chrono>
#include <memory>

#include "station/ScreenPlacement.h"

namespace tavro {

MainWindow::MainWindow() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, kMainCaption);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, kSmallWidth, kSmallHeight);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  content_ = box;
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window_, "show", G_CALLBACK(OnShow), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnState), this);
}

MainWindow::~MainWindow() {
  if (dragTimer_ != 0) g_source_remove(dragTimer_);
  if (question_ != nullptr) gtk_widget_destroy(question_);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

uint32_t MainWindow::Handle() {
  gtk_widget_realize(GTK_WIDGET(window_));
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return 0;
  return static_cast<uint32_t>(gdk_x11_window_get_xid(w));
}

void MainWindow::SetContent(GtkWidget* widget) {
  gtk_box_pack_start(GTK_BOX(content_), widget, TRUE, TRUE, 0);
  gtk_widget_show_all(content_);
}

void MainWindow::Raise() {
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_set_keep_above(window_, FALSE);
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  if (w != nullptr) gdk_window_raise(w);
}

void MainWindow::ShowAndRaise() {
  gtk_widget_show(GTK_WIDGET(window_));
  if (minimized_) gtk_window_deiconify(window_);
  gtk_window_present(window_);
  Raise();
}

void MainWindow::Hide() {
  // Without a tray to bring it back, a hidden window would be out of the cashier's reach.
  if (canHide && !canHide()) {
    Minimize();
    return;
  }
  gtk_widget_hide(GTK_WIDGET(window_));
}

void MainWindow::Minimize() {
  gtk_window_iconify(window_);
}

void MainWindow::Maximize() {
  // Never a toggle: a page that asks on every load to make sure must not undo it. The earlier
  // size comes back through the window manager or the tray.
  gtk_window_maximize(window_);
}

void MainWindow::DragMove(std::function<void()> done) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  if (pointer == nullptr || w == nullptr) {
    if (done) done();
    return;
  }
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  // The move belongs to the window manager; it has ended when the button is up again.
  struct Wait {
    MainWindow* self;
    GdkDevice* pointer;
    std::function<void()> done;
    std::chrono::steady_clock::time_point until;
  };
  auto* wait = new Wait{this, pointer, std::move(done),
                        std::chrono::steady_clock::now() + std::chrono::seconds(60)};
  if (dragTimer_ != 0) g_source_remove(dragTimer_);
  dragTimer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, 30,
      [](gpointer data) -> gboolean {
        auto* wt = static_cast<Wait*>(data);
        GdkModifierType mask{};
        GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
        gdk_window_get_device_position(root, wt->pointer, nullptr, nullptr, &mask);
        if ((mask & GDK_BUTTON1_MASK) != 0 && std::chrono::steady_clock::now() < wt->until) {
          return G_SOURCE_CONTINUE;
        }
        wt->self->dragTimer_ = 0;
        if (wt->done) wt->done();
        return G_SOURCE_REMOVE;
      },
      wait, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void MainWindow::BringToFrontAndFocus(GtkWidget* focus) {
  Raise();
  if (focus != nullptr) gtk_widget_grab_focus(focus);
}

void MainWindow::ResizeAfterLogin() {
  gtk_window_unmaximize(window_);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle geo{0, 0, kWorkWidth, kWorkHeight};
  GdkRectangle work = geo;
  if (monitor != nullptr) {
    gdk_monitor_get_geometry(monitor, &geo);
    gdk_monitor_get_workarea(monitor, &work);
  }
  // A small screen (1366 × 768 with a panel) gets a window it can show whole.
  const ScreenRect place =
      WorkingWindowPlace({geo.x, geo.y, geo.width, geo.height},
                         {work.x, work.y, work.width, work.height}, kWorkWidth, kWorkHeight);
  gtk_window_resize(window_, place.width, place.height);
  gtk_window_move(window_, place.x, place.y);
  // Redraw at the new size before the page goes on.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

bool MainWindow::IsVisible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void MainWindow::Close() {
  if (closed_) return;
  closed_ = true;
  if (onClose) onClose();
}

void MainWindow::AskClose() {
  if (closed_) return;
  if (question_ != nullptr) {
    gtk_window_present(GTK_WINDOW(question_));
    return;
  }
  question_ = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                     GTK_BUTTONS_NONE, "%s", kExitQuestion);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question_), "%s", kExitWarning);
  gtk_window_set_title(GTK_WINDOW(question_), kMainCaption);
  gtk_dialog_add_buttons(GTK_DIALOG(question_), "取消", GTK_RESPONSE_CANCEL, "确定",
                         GTK_RESPONSE_OK, nullptr);
  // A stray Enter in the middle of a shift must not end the announcements.
  gtk_dialog_set_default_response(GTK_DIALOG(question_), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(
      gtk_dialog_get_widget_for_response(GTK_DIALOG(question_), GTK_RESPONSE_CANCEL));
  // Answered later, so the main loop (alerts, the link's messages) goes on meanwhile.
  g_signal_connect(question_, "response", G_CALLBACK(+[](GtkDialog* dlg, gint answer, gpointer me) {
                     auto* self = static_cast<MainWindow*>(me);
                     self->question_ = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(dlg));
                     if (answer == GTK_RESPONSE_OK) self->Close();
                   }),
                   this);
  gtk_widget_show_all(question_);
}

gboolean MainWindow::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // The frame's close (WM_DELETE_WINDOW) ends the station only once the cashier says so.
  static_cast<MainWindow*>(self)->AskClose();
  return TRUE;  // the owner destroys the window in its shutdown order
}

void MainWindow::OnShow(GtkWidget*, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  if (me->shownOnce_) return;
  me->shownOnce_ = true;
  if (me->onFirstShow) me->onFirstShow();
}

gboolean MainWindow::OnState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* me = static_cast<MainWindow*>(self);
  me->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  me->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

}  // namespace tavro
