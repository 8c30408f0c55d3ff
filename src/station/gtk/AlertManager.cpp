/*
 * Builds, places and closes the pop-up windows. Show adds an alert to windows_, and Restack then
 * places the whole list: one slot per alert, or, when there are more alerts than slots, MergeAll
 * folds them into a single list window that later calls to Show extend. A merged alert is thus the
 * sole entry of windows_, so the front entry's list flag tells the two states apart. The window of
 * ShowApart is held in apart_ and takes no part in stacking or merging. Timers, clicks, merges and
 * the destructor all free an Alert through CloseWithoutRestack.
 */
#include "station/gtk/AlertManager.h"

#include <algorithm>
#include <optional>

#include "station/MergedAlert.h"
#include "station/ScreenPlacement.h"

namespace tavro {
namespace {

constexpr const char* kCss =
    ".tavro-alert { background-image: linear-gradient(to bottom, #fdfeff, #c6dcf6);"
    "  border: 1px solid #6593cf; }"
    ".tavro-alert-caption { font-family: Tahoma, 'WenQuanYi Micro Hei', sans-serif;"
    "  font-weight: bold; font-size: 13px; color: #15428b; padding: 6px 8px; }"
    ".tavro-alert-text { font-family: Tahoma, 'WenQuanYi Micro Hei', sans-serif;"
    "  font-size: 19px; color: #000000; padding: 4px 10px; }"
    ".tavro-alert-list { font-size: 15px; }"
    ".tavro-alert scrolledwindow, .tavro-alert viewport { background: transparent; }";

// A merged alert's height: its caption, then one line per row.
constexpr int kMergedCaptionHeight = 40, kMergedLineHeight = 22, kMergedPadding = 12;

// The provider is added to the screen once per process; the screen holds its own reference, so the
// one made here is dropped.
void EnsureCss() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// A display may name no primary monitor, so the first one stands in for it; with no monitor at all
// the area is 1024 × 768 at the origin.
ScreenRect WorkArea() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

// The main window's outer rectangle while it is on screen (shown, not minimised).
std::optional<ScreenRect> OnScreen(GtkWindow* window) {
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return std::nullopt;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  if (w == nullptr || !gdk_window_is_viewable(w)) return std::nullopt;
  // GTK still counts a minimised window as visible, so the state flags have to be checked as well.
  if ((gdk_window_get_state(w) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0)
    return std::nullopt;
  GdkRectangle r{};
  // The frame extents include the title bar and borders the window manager adds, not just the
  // client area.
  gdk_window_get_frame_extents(w, &r);
  return ScreenRect{r.x, r.y, r.width, r.height};
}

}  // namespace

AlertManager::AlertManager(unsigned displayMs)
    : displayMs_(displayMs), group_(gtk_window_group_new()) {}

// The configure handler goes first because it carries a pointer to this object. The windows are
// closed without Restack, which would otherwise move the remaining ones after each close.
AlertManager::~AlertManager() {
  SetMainWindow(nullptr);
  if (apart_ != nullptr) CloseWithoutRestack(apart_);
  while (!windows_.empty()) CloseWithoutRestack(windows_.front());
  g_object_unref(group_);
}

void AlertManager::SetCorner(AlertCorner corner) {
  if (corner == corner_) return;
  corner_ = corner;
  Restack();
}

// The window is kept as a plain pointer with no reference taken, so it must still exist when the
// next call, or the destructor, disconnects the handler from it. Null just detaches.
void AlertManager::SetMainWindow(GtkWindow* window) {
  if (mainWindow_ != nullptr && configureHandler_ != 0)
    g_signal_handler_disconnect(mainWindow_, configureHandler_);
  configureHandler_ = 0;
  mainWindow_ = window;
  if (window == nullptr) return;
  // The window moved, grew, or was minimised: the alerts make room again.
  auto again = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
    static_cast<AlertManager*>(self)->Restack();
    return FALSE;
  };
  configureHandler_ = g_signal_connect_after(window, "configure-event", G_CALLBACK(again), this);
}

// Returns a window that is neither shown, placed, timed nor in windows_; those steps are the
// caller's, so that it can place the window before mapping it.
AlertManager::Alert* AlertManager::NewWindow(const std::string& caption, const std::string& text,
                                             bool scrolled) {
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
  // A window that is not resizable takes its size from the size request, so changing the request
  // later is what makes a merged alert grow.
  gtk_widget_set_size_request(win, kWidth, kHeight);
  gtk_style_context_add_class(gtk_widget_get_style_context(win), "tavro-alert");
  gtk_window_group_add_window(group_, w);
  // A window group of its own on the X side too: the window manager stacks a modal window that
  // belongs to no other window (the template designer) above its whole group, alerts included.
  gtk_widget_realize(win);
  // The GdkWindow exists only once the widget is realized, hence the early realize.
  gdk_window_set_group(gtk_widget_get_window(win), gtk_widget_get_window(win));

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
  if (scrolled) {
    // A list longer than its bounded height scrolls (the wheel needs no focus). One row per line,
    // cut with "…" rather than wrapped: measuring wrapped text anew at each payment of a burst
    // would cost tens of milliseconds each.
    gtk_style_context_add_class(gtk_widget_get_style_context(body), "tavro-alert-list");
    gtk_label_set_line_wrap(GTK_LABEL(body), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(body), PANGO_ELLIPSIZE_END);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroll), body);
    gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  } else {
    gtk_box_pack_start(GTK_BOX(box), body, TRUE, TRUE, 0);
  }
  gtk_container_add(GTK_CONTAINER(win), box);

  // A timer of 0 means none is running. The summary is taken now because MergeAll needs it later,
  // when the full text is no longer at hand.
  auto* alert = new Alert{this, win, body, 0, SummarizeAlert(text), false, {}, false};
  // Kept on the window so that UpdateMerged can find the caption label again.
  g_object_set_data(G_OBJECT(win), "caption", cap);
  // A click dismisses it.
  gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(win, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                     auto* a = static_cast<Alert*>(data);
                     // Close frees the alert, so nothing may use it after this call.
                     a->owner->Close(a);
                     return TRUE;
                   }),
                   alert);
  return alert;
}

void AlertManager::StartTimer(Alert* alert) {
  StartTimer(alert, displayMs_);
}

// Restarts rather than adds: a running timer is removed first, so an alert has at most one and its
// time counts from the latest call.
void AlertManager::StartTimer(Alert* alert, unsigned ms) {
  if (alert->timer != 0) g_source_remove(alert->timer);
  alert->timer = g_timeout_add(
      ms,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Alert*>(data);
        // Cleared before Close, since returning G_SOURCE_REMOVE already ends this source and
        // CloseWithoutRestack would otherwise remove it a second time.
        a->timer = 0;
        a->owner->Close(a);
        return G_SOURCE_REMOVE;
      },
      alert);
}

void AlertManager::Show(const std::string& caption, const std::string& text) {
  // A merged alert up takes every new one into its list.
  for (Alert* a : windows_) {
    if (!a->list) continue;
    const int height = MergedHeight(a);
    a->merged.Add(SummarizeAlert(text));
    UpdateMerged(a);
    // Each new payment starts the merged alert's time afresh.
    HoldMerged(a);
    // Placed again only while it grows: once at its height bound it stays where it is.
    if (MergedHeight(a) != height) Restack();
    return;
  }
  Alert* alert = NewWindow(caption, text, false);
  windows_.push_back(alert);
  StartTimer(alert);
  Restack();  // placed (or merged) before it is mapped, so it never shows over another
  // Restack may have merged everything, which frees this alert; it is then no longer valid, and
  // the merged window has already been shown. Only an unmerged front means the pointer can still
  // be used.
  if (!windows_.front()->list) gtk_widget_show_all(alert->window);
}

void AlertManager::ShowApart(const std::string& caption, const std::string& text) {
  if (apart_ != nullptr) CloseWithoutRestack(apart_);
  Alert* alert = NewWindow(caption, text, true);
  alert->list = true;  // not a single alert: nothing merges into it
  apart_ = alert;
  const ScreenRect area = WorkArea();
  // Rows are counted by line breaks, so a text without any is one row.
  const int rows = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  // Twenty rows ask for 40 + 20 × 22 + 12 = 492 pixels, cut to 384 on a work area 768 high. The
  // inner max keeps the upper bound from falling below kHeight on a low screen, where std::clamp
  // would be undefined.
  const int height = std::clamp(kMergedCaptionHeight + rows * kMergedLineHeight + kMergedPadding,
                                kHeight, std::max(kHeight, area.height / 2));
  gtk_widget_set_size_request(alert->window, kWidth, height);
  gtk_window_move(GTK_WINDOW(alert->window), area.x, area.y);
  // A display time set longer than a minute wins over the minute.
  StartTimer(alert, std::max(displayMs_, 60000u));
  gtk_widget_show_all(alert->window);
}

// Adds the alerts in the order they came and leaves only the merged one in windows_. It is not
// placed or shown here: Restack, which calls this, goes on to do both.
void AlertManager::MergeAll() {
  MergedAlert list;
  while (!windows_.empty()) {
    // The summary must be moved out before the next line frees its alert.
    list.Add(std::move(windows_.front()->summary));
    CloseWithoutRestack(windows_.front());
  }
  Alert* merged = NewWindow(list.Caption(), "", true);
  merged->list = true;
  merged->merged = std::move(list);
  UpdateMerged(merged);
  windows_.push_back(merged);
  HoldMerged(merged);
}

// With voices pending, the timer is only the upper bound (10 minutes, 600000 ms) and VoicesEnded
// normally replaces it with the short one. With none pending, or no callback set, the usual
// display time runs at once.
void AlertManager::HoldMerged(Alert* merged) {
  merged->waitingVoices = voicesPending_ && voicesPending_();
  if (merged->waitingVoices) {
    StartTimer(
        merged,
        static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kMergedAlertLongest).count()));
  } else {
    StartTimer(merged);
  }
}

void AlertManager::VoicesEnded() {
  for (Alert* a : windows_) {
    if (!a->list || !a->waitingVoices) continue;
    // A payment queued since, whose alert is still on its way, keeps it waiting.
    if (voicesPending_ && voicesPending_()) continue;
    // Cleared so that a further call does not start the closing time over again.
    a->waitingVoices = false;
    StartTimer(a);
  }
}

// Six rows need 40 + 6 × 22 + 12 = 184 and are raised to 200; seven give 206, twelve 316, and from
// thirteen (338) on the height stays at 320.
int AlertManager::MergedHeight(const Alert* merged) const {
  const int rows = static_cast<int>(std::min<size_t>(merged->merged.Rows(), kMergedAlertLines + 2));
  return std::clamp(kMergedCaptionHeight + rows * kMergedLineHeight + kMergedPadding, kHeight,
                    kMergedMaxHeight);
}

void AlertManager::UpdateMerged(Alert* merged) {
  // At most kMergedAlertLines lines whatever the burst: each payment costs the same.
  const std::string caption = merged->merged.Caption();
  const std::string text = merged->merged.Text();
  gtk_window_set_title(GTK_WINDOW(merged->window), caption.c_str());
  auto* cap = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(merged->window), "caption"));
  gtk_label_set_text(GTK_LABEL(cap), caption.c_str());
  gtk_label_set_text(GTK_LABEL(merged->body), text.c_str());
}

// The timer holds a pointer to the alert, so it must be gone before the delete. Removing from
// windows_ does nothing for the alert kept apart, which is never in that list.
void AlertManager::CloseWithoutRestack(Alert* alert) {
  if (alert->timer != 0) g_source_remove(alert->timer);
  if (alert == apart_) apart_ = nullptr;
  windows_.remove(alert);
  gtk_widget_destroy(alert->window);
  delete alert;
}

void AlertManager::Close(Alert* alert) {
  CloseWithoutRestack(alert);
  Restack();
}

// Works out every place anew from the current work area, main window and corner, so it can be
// called after any change. Once merged, alerts are not split again, even if slots become free.
void AlertManager::Restack() {
  if (windows_.empty()) return;
  const ScreenRect area = WorkArea();
  const std::optional<ScreenRect> main = OnScreen(mainWindow_);
  const bool merged = windows_.front()->list;
  if (!merged) {
    const std::vector<ScreenRect> slots = AlertSlots(area, main, corner_, kWidth, kHeight).slots;
    if (windows_.size() <= slots.size()) {
      auto slot = slots.begin();
      // Alerts take the slots in order of arrival, so when one closes the later ones move up.
      for (Alert* a : windows_) {
        gtk_window_move(GTK_WINDOW(a->window), slot->x, slot->y);
        ++slot;
      }
      return;
    }
    MergeAll();
  }
  // Read again after MergeAll, which has freed the earlier entries.
  Alert* m = windows_.front();
  const ScreenRect place = MergedAlertPlace(area, main, corner_, kWidth, MergedHeight(m), kHeight);
  // gtk_window_resize accepts only positive sizes.
  const int height = std::max(place.height, 1);
  gtk_widget_set_size_request(m->window, place.width, height);
  gtk_window_resize(GTK_WINDOW(m->window), place.width, height);
  gtk_window_move(GTK_WINDOW(m->window), place.x, place.y);
  gtk_widget_show_all(m->window);
}

}  // namespace tavro
