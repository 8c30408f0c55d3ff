/*
 * Builds small borderless notification windows and stacks them down the right edge of the work
 * area. Show creates the window, puts an Alert record in windows_ and starts its timer. The timer
 * callback and the destructor both end in Close, which releases the record and lets Restack move
 * the remaining windows. The list is not locked, so calls belong on the thread that runs the GTK
 * main loop.
 */
#include "app/gtk/AlertManagerGtk.h"

namespace tavro {
namespace {

constexpr const char* kCss =
    ".tavro-alert { background-image: linear-gradient(to bottom, #fdfeff, #c6dcf6);"
    "  border: 1px solid #6593cf; }"
    ".tavro-alert-caption { font-family: Tahoma, 'WenQuanYi Micro Hei', sans-serif;"
    "  font-weight: bold; font-size: 13px; color: #15428b; padding: 6px 8px; }"
    ".tavro-alert-text { font-family: Tahoma, 'WenQuanYi Micro Hei', sans-serif;"
    "  font-size: 19px; color: #000000; padding: 4px 10px; }";

// The provider applies to the whole screen, so one registration serves every manager and every
// later alert.
void EnsureCss() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference, so the styles stay in force.
  g_object_unref(css);
}

}  // namespace

TAlertManagerGtk::TAlertManagerGtk(unsigned displayMs) : displayMs_(displayMs) {}

// Close takes the front entry out of the list, so the loop ends. It also cancels timers that still
// hold a pointer to this manager.
TAlertManagerGtk::~TAlertManagerGtk() {
  while (!windows_.empty()) Close(windows_.front());
}

void TAlertManagerGtk::Show(const std::string& caption, const std::string& text) {
  EnsureCss();
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(win);
  gtk_window_set_title(w, caption.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_resizable(w, FALSE);
  gtk_widget_set_size_request(win, kWidth, kHeight);
  gtk_style_context_add_class(gtk_widget_get_style_context(win), "tavro-alert");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* cap = gtk_label_new(caption.c_str());
  gtk_label_set_xalign(GTK_LABEL(cap), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(cap), "tavro-alert-caption");
  GtkWidget* body = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(body), 0);
  gtk_label_set_yalign(GTK_LABEL(body), 0);
  gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(body), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(body), 1);  // wrap to the window, not to the text
  gtk_style_context_add_class(gtk_widget_get_style_context(body), "tavro-alert-text");
  gtk_box_pack_start(GTK_BOX(box), cap, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), body, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);

  // The record comes before the timer because the callback receives its address; a timer of 0
  // means none is pending.
  auto* alert = new Alert{this, win, 0};
  windows_.push_back(alert);
  alert->timer = g_timeout_add(
      displayMs_,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Alert*>(data);
        // Zero tells Close not to remove the source now being dispatched; the return value does
        // that. Close frees the record, so nothing may use it afterwards.
        a->timer = 0;
        a->owner->Close(a);
        return G_SOURCE_REMOVE;
      },
      alert);
  // Placing the window before it is shown lets it appear in its slot.
  Restack();
  gtk_widget_show_all(win);
}

void TAlertManagerGtk::Close(Alert* alert) {
  if (alert->timer != 0) g_source_remove(alert->timer);
  windows_.remove(alert);
  gtk_widget_destroy(alert->window);
  delete alert;
  Restack();
}

void TAlertManagerGtk::Restack() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  int y = area.y;
  for (Alert* a : windows_) {
    gtk_window_move(GTK_WINDOW(a->window), area.x + area.width - kWidth, y);
    y += kHeight;
    // With a work area 768 high starting at 0, the tops are 0, 200 and 400; a fourth window at 600
    // would end at 800, so it goes back to 0.
    if (y + kHeight > area.y + area.height) y = area.y;  // full column: start over at the top
  }
}

}  // namespace tavro
