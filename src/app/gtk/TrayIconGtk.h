// The tray icon: hint "吧台商品销售", a click toggles the main window, its menu's "退出" closes.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tavro {

class TTrayIconGtk {
 public:
  // `iconFile`: the program's icon; a built-in picture when it cannot be read.
  explicit TTrayIconGtk(const std::string& iconFile);
  ~TTrayIconGtk();
  TTrayIconGtk(const TTrayIconGtk&) = delete;
  TTrayIconGtk& operator=(const TTrayIconGtk&) = delete;

  bool IsEmbedded() const;

  std::function<void()> onClick;  // trycn1Click
  std::function<void()> onExit;   // N1Click

 private:
  GObject* icon_ = nullptr;  // GtkStatusIcon
  GtkWidget* menu_ = nullptr;
};

// The program's icon as a pixbuf (owned by the caller), from `file` or drawn when it is missing.
GdkPixbuf* LoadProgramIcon(const std::string& file);

}  // namespace tavro
