// The splash (LoginFrm): a borderless 452 × 248 picture over the main window while the page loads.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tavro {

class TLoginFrm {
 public:
  // Created hidden, owned by `parent` so that it stays in front of it.
  TLoginFrm(GtkWindow* parent, const std::string& imageFile);
  ~TLoginFrm();
  TLoginFrm(const TLoginFrm&) = delete;
  TLoginFrm& operator=(const TLoginFrm&) = delete;

  void Show();
  void Hide();
  bool IsVisible() const;

 private:
  GtkWindow* window_ = nullptr;
};

}  // namespace tavro
