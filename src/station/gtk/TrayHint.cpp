/*
 * Shows a small borderless window with a text and one button near the tray icon, without taking
 * the keyboard focus. The constructor builds it, places it while still hidden, shows it and starts
 * a one-shot timer. The button and the timer only hide the window; the destructor ends the timer
 * and destroys it.
 */
#include "station/gtk/TrayHint.h"

#include <algorithm>

// GtkStatusIcon (deprecated in GTK 3) is the X11 tray's icon: its place on screen is asked of it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavro {

namespace {

// Beside the icon, on the side of the screen away from the edge the tray sits at.
void PlaceNear(GtkWindow* window, GtkStatusIcon* icon) {
  GdkScreen* screen = nullptr;
  GdkRectangle area{};
  GtkOrientation orientation{};
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  int w = 0, h = 0;
  gtk_window_get_size(window, &w, &h);
  // Bottom right corner of the work area, 8 pixels in, kept when the icon cannot tell its place or
  // reports no width.
  int x = work.x + work.width - w - 8, y = work.y + work.height - h - 8;
  if (gtk_status_icon_get_geometry(icon, &screen, &area, &orientation) && area.width > 0) {
    x = area.x + area.width - w;
    // An icon in the upper half gets the window below it, otherwise above. With a work area of
    // height 1040 from y 0, an icon at y 1040, 40 high, has its middle at 1060, past 520; a window
    // 120 high goes to 1040 - 120 - 4 = 916.
    y = area.y + area.height / 2 < work.y + work.height / 2 ? area.y + area.height + 4
                                                            : area.y - h - 4;
  }
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow, when the window is larger than the work area; it then starts at the area's left or
  // top edge.
  x = std::clamp(x, work.x, std::max(work.x, work.x + work.width - w));
  y = std::clamp(y, work.y, std::max(work.y, work.y + work.height - h));
  gtk_window_move(window, x, y);
}

}  // namespace

TrayHint::TrayHint(GtkStatusIcon* icon, const std::string& text) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Our own reference, besides the one GTK holds on a toplevel, keeps the pointer valid until the
  // destructor's unref.
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, kTrayHintTitle);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  // The cashier's typing stays where it was.
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);

  GtkWidget* frame = gtk_frame_new(nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* ok = gtk_button_new_with_label("知道了");
  gtk_widget_set_halign(ok, GTK_ALIGN_END);
  g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_widget_hide), window_);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), ok, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), box);
  gtk_container_add(GTK_CONTAINER(window_), frame);
  gtk_widget_show_all(frame);
  gtk_widget_realize(window_);
  PlaceNear(window, icon);
  gtk_widget_show(window_);
  timer_ = g_timeout_add_seconds(
      kTrayHintSeconds,
      +[](gpointer me) -> gboolean {
        auto* self = static_cast<TrayHint*>(me);
        // Returning G_SOURCE_REMOVE ends the source, so the id is cleared or the destructor would
        // remove one that no longer exists.
        self->timer_ = 0;
        gtk_widget_hide(self->window_);
        return G_SOURCE_REMOVE;
      },
      this);
}

TrayHint::~TrayHint() {
  // A pending timer holds a bare pointer to this object and must not outlive it.
  if (timer_ != 0) g_source_remove(timer_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

bool TrayHint::IsVisible() const {
  return gtk_widget_get_visible(window_);
}

}  // namespace tavro

#pragma GCC diagnostic pop
