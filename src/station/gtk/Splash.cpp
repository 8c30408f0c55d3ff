/*
 * Shows a small undecorated window with a picture, or the caption text when the picture cannot be
 * loaded; it is built once and then only shown and hidden.
 */
#include "station/gtk/Splash.h"

#include "station/gtk/MainWindow.h"

namespace tavro {

Splash::Splash(GtkWindow* parent, const std::string& imageFile) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, kMainCaption);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_transient_for(window_, parent);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window_, kSmallWidth, kSmallHeight);
  gtk_window_set_resizable(window_, FALSE);
  GtkWidget* content;
  // FALSE drops the aspect ratio, so any picture is stretched to exactly 452 × 248.
  GdkPixbuf* pix = gdk_pixbuf_new_from_file_at_scale(imageFile.c_str(), kSmallWidth, kSmallHeight,
                                                     FALSE, nullptr);
  if (pix != nullptr) {
    content = gtk_image_new_from_pixbuf(pix);
    g_object_unref(pix);
  } else {
    content = gtk_label_new(kMainCaption);
  }
  gtk_widget_set_size_request(content, kSmallWidth, kSmallHeight);
  gtk_container_add(GTK_CONTAINER(window_), content);
}

// Destroying closes the window and makes GTK let go of it; the unref then gives back the reference
// taken in the constructor.
Splash::~Splash() {
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void Splash::Show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void Splash::Hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
}

bool Splash::IsVisible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

}  // namespace tavro
