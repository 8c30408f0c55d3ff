// JsGetFileName's dialog: GTK's open-file dialog, modal to the main window.
#pragma once

#include <gtk/gtk.h>

#include "web/IPageWindow.h"

namespace tavro {

class TGtkFileChooser : public IFileChooser {
 public:
  // `parent` may be null (no main window yet).
  explicit TGtkFileChooser(GtkWindow* parent = nullptr) : parent_(parent) {}
  void SetParent(GtkWindow* parent) { parent_ = parent; }
  std::optional<std::string> ChooseFile() override;

 private:
  GtkWindow* parent_;
};

}  // namespace tavro
