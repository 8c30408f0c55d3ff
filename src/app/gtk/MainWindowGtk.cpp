/*
 * Wraps the undecorated top-level GTK window and turns its signals into the onFirstShow and
 * onClose callbacks. The static handlers receive the object as user data and keep minimized_,
 * shownOnce_ and closed_ up to date, which the public methods then rely on. Closing only notifies
 * the owner; the window itself lives until the destructor. Moving is left to the window manager,
 * with a timer that watches for its end.
 */
#include "app/gtk/MainWindowGtk.h"

#include <gdk/gdkx.h>

#include <chrono>
#include <memory>

namespace tavro {

TMainWindowGtk::TMainWindowGtk() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // This extra reference keeps window_ a valid pointer until the destructor's unref, even once GTK
  // has destroyed the widget.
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

TMainWindowGtk::~TMainWindowGtk() {
  // The poll holds a pointer to this object. Removing the source also runs its destroy notify,
  // which frees the Wait.
  if (dragTimer_ != 0) g_source_remove(dragTimer_);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

// Realizing creates the GDK window without showing it, so the id is available before the first
// show. The result is 0 on a backend other than X11.
uint32_t TMainWindowGtk::Handle() {
  gtk_widget_realize(GTK_WIDGET(window_));
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  if (w == nullptr || !GDK_IS_X11_WINDOW(w)) return 0;
  return static_cast<uint32_t>(gdk_x11_window_get_xid(w));
}

void TMainWindowGtk::SetContent(GtkWidget* widget) {
  gtk_box_pack_start(GTK_BOX(content_), widget, TRUE, TRUE, 0);
  gtk_widget_show_all(content_);
}

void TMainWindowGtk::Raise() {
  gtk_window_set_keep_above(window_, TRUE);
  // Switching the hint off again keeps the window from staying pinned above the others.
  gtk_window_set_keep_above(window_, FALSE);
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  if (w != nullptr) gdk_window_raise(w);
}

void TMainWindowGtk::ShowAndRaise() {
  gtk_widget_show(GTK_WIDGET(window_));
  if (minimized_) gtk_window_deiconify(window_);
  gtk_window_present(window_);
  Raise();
}

void TMainWindowGtk::Hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

void TMainWindowGtk::Minimize() {
  gtk_window_iconify(window_);
}

void TMainWindowGtk::Maximize() {
  gtk_window_maximize(window_);
}

// Calls done at once when there is no pointer or the window is not realized, otherwise from the
// timer once the drag is over.
void TMainWindowGtk::DragMove(std::function<void()> done) {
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
    TMainWindowGtk* self;
    GdkDevice* pointer;
    std::function<void()> done;
    std::chrono::steady_clock::time_point until;
  };
  // The 60 second limit ends the wait even if the button is never seen released.
  auto* wait = new Wait{this, pointer, std::move(done),
                        std::chrono::steady_clock::now() + std::chrono::seconds(60)};
  // Only one poll runs at a time; a new drag replaces the waiting one, whose done is freed without
  // being called.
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
        // Cleared before done runs, so that done may start another drag without its new timer id
        // being overwritten here. The Wait stays alive until the callback has returned.
        wt->self->dragTimer_ = 0;
        if (wt->done) wt->done();
        return G_SOURCE_REMOVE;
      },
      wait, [](gpointer data) { delete static_cast<Wait*>(data); });
}

void TMainWindowGtk::BringToFrontAndFocus(GtkWidget* focus) {
  Raise();
  if (focus != nullptr) gtk_widget_grab_focus(focus);
}

void TMainWindowGtk::LoginOkChangeFrm() {
  gtk_window_unmaximize(window_);
  gtk_window_resize(window_, kWorkWidth, kWorkHeight);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  // Without a monitor this default makes the centring below come out at 0, 0. On a monitor that
  // starts at x 1920 and is 1920 wide, the centre is 2880, less half of kWorkWidth.
  GdkRectangle geo{0, 0, kWorkWidth, kWorkHeight};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &geo);
  gtk_window_move(window_, geo.x + geo.width / 2 - kWorkWidth / 2,
                  geo.y + geo.height / 2 - kWorkHeight / 2);
  // Redraw at the new size before the page goes on.
  for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
}

bool TMainWindowGtk::IsVisible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void TMainWindowGtk::Close() {
  // Set before the callback, so a repeated or nested close does not notify the owner twice.
  if (closed_) return;
  closed_ = true;
  if (onClose) onClose();
}

gboolean TMainWindowGtk::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<TMainWindowGtk*>(self)->Close();
  return TRUE;  // the owner destroys the window in its shutdown order
}

void TMainWindowGtk::OnShow(GtkWidget*, gpointer self) {
  auto* me = static_cast<TMainWindowGtk*>(self);
  // GTK emits "show" again after each Hide, but onFirstShow must run just once.
  if (me->shownOnce_) return;
  me->shownOnce_ = true;
  if (me->onFirstShow) me->onFirstShow();
}

gboolean TMainWindowGtk::OnState(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  static_cast<TMainWindowGtk*>(self)->minimized_ =
      (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

}  // namespace tavro
