/*
 * Shows the station's state in the system tray and passes the user's clicks back to the program.
 * The state text, the problem note and the keyed notices are stored apart; a setter changes its
 * own part and then has ShowTooltip rebuild the whole text, so no part overwrites another. Clicks
 * and menu choices leave through the public callbacks, which are tested when the signal arrives:
 * they may be assigned after construction, and an empty one is skipped.
 */
#include "station/gtk/TrayIcon.h"

#include <algorithm>

#include "station/gtk/MainWindow.h"

// GtkStatusIcon is deprecated in GTK 3 but is what X11 system trays (XEmbed) still speak.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tavro {

namespace {
constexpr size_t kMaxNotices = 8;
}  // namespace

// The error argument is null, so the reason for a failed load is dropped and an opaque 64x64
// square (RGBA, alpha ff) stands in. Both paths return a new reference that the caller must unref.
GdkPixbuf* LoadProgramIcon(const std::string& file) {
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (pix != nullptr) return pix;
  pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  gdk_pixbuf_fill(pix, 0x2b6cb0ff);
  return pix;
}

TrayIcon::TrayIcon(const std::string& iconFile) {
  connectedPix_ = LoadProgramIcon(iconFile);
  // The copy supplies a destination of the same size and format, which the next call requires;
  // saturation 0 then removes the colour while connectedPix_ stays as loaded.
  disconnectedPix_ = gdk_pixbuf_copy(connectedPix_);
  gdk_pixbuf_saturate_and_pixelate(connectedPix_, disconnectedPix_, 0.0F, TRUE);
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(disconnectedPix_);
  icon_ = G_OBJECT(icon);
  state_ = kTrayDisconnected;
  gtk_status_icon_set_tooltip_text(icon, kTrayDisconnected);
  // The title names the window the tray embeds; it stays the program's caption.
  gtk_status_icon_set_title(icon, kMainCaption);
  gtk_status_icon_set_visible(icon, TRUE);

  menu_ = gtk_menu_new();
  // Holds a reference of our own, so menu_ stays a valid object between gtk_widget_destroy and the
  // unref in the destructor.
  g_object_ref_sink(menu_);
  GtkWidget* settings = gtk_menu_item_new_with_label("设置");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), settings);
  g_signal_connect_swapped(settings, "activate", G_CALLBACK(+[](TrayIcon* self) {
                             if (self->onSettings) self->onSettings();
                           }),
                           this);
  GtkWidget* guide = gtk_menu_item_new_with_label("使用说明");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), guide);
  g_signal_connect_swapped(guide, "activate", G_CALLBACK(+[](TrayIcon* self) {
                             if (self->onGuide) self->onGuide();
                           }),
                           this);
  GtkWidget* exit = gtk_menu_item_new_with_label("退出");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_), exit);
  gtk_widget_show_all(menu_);
  g_signal_connect_swapped(exit, "activate", G_CALLBACK(+[](TrayIcon* self) {
                             if (self->onExit) self->onExit();
                           }),
                           this);
  g_signal_connect_swapped(icon, "activate", G_CALLBACK(+[](TrayIcon* self) {
                             if (self->onClick) self->onClick();
                           }),
                           this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     gtk_menu_popup_at_pointer(GTK_MENU(static_cast<TrayIcon*>(self)->menu_),
                                               nullptr);
                   }),
                   this);
}

TrayIcon::~TrayIcon() {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_), FALSE);
  g_object_unref(icon_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  g_object_unref(connectedPix_);
  g_object_unref(disconnectedPix_);
}

// Borrowed: no reference is added, so the caller must not unref it.
GtkStatusIcon* TrayIcon::StatusIcon() const {
  return GTK_STATUS_ICON(icon_);
}

void TrayIcon::SetConnected(bool connected) {
  GtkStatusIcon* icon = GTK_STATUS_ICON(icon_);
  gtk_status_icon_set_from_pixbuf(icon, connected ? connectedPix_ : disconnectedPix_);
  state_ = connected ? kTrayConnected : kTrayDisconnected;
  ShowTooltip();
}

// Writes the same picture and state_ as SetConnected, so whichever of the two ran last is what the
// tray shows.
void TrayIcon::SetCannotRecord() {
  gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(icon_), disconnectedPix_);
  state_ = kTrayCannotRecord;
  ShowTooltip();
}

void TrayIcon::SetProblemNote(const std::string& note) {
  note_ = note;
  ShowTooltip();
}

void TrayIcon::SetNotice(const std::string& key, const std::string& text) {
  // A known key keeps its place in the tooltip when its text changes. With 8 notices held, a ninth
  // key is dropped silently, while the existing 8 can still be changed or removed.
  auto it =
      std::find_if(notices_.begin(), notices_.end(), [&](const auto& n) { return n.first == key; });
  if (text.empty()) {
    if (it != notices_.end()) notices_.erase(it);
  } else if (it != notices_.end()) {
    it->second = text;
  } else if (notices_.size() < kMaxNotices) {
    // Each from a different cause, so a handful at most; the bound only guards the tooltip.
    notices_.emplace_back(key, text);
  }
  ShowTooltip();
}

void TrayIcon::ShowTooltip() {
  // With a note and two notices the tooltip has four lines: state, note, then the notices in the
  // order their keys were first added.
  std::string text = note_.empty() ? state_ : state_ + "\n" + note_;
  for (const auto& [key, notice] : notices_) text += "\n" + notice;
  gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon_), text.c_str());
}

bool TrayIcon::IsEmbedded() const {
  return gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon_));
}

}  // namespace tavro

#pragma GCC diagnostic pop
