// The splash (LoginFrm): a borderless 452 × 248 picture over the main window while the page loads.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tavro {

class Splash {
 public:
  // Created hidden, owned by `parent` so that it stays in front of it.
  Splash(GtkWindow* parent, const std::string& imageFile);
  ~Splash();
  Splash(const Splash&) = delete;
  Splash& operator=(const Splash&) = delete;

  void Show();
  void Hide();
  bool IsVisible() const;

 private:
  GtkWindow* window_ = nullptr;
};

}  // namespace tavro
