// JsGetFileName's dialog: GTK's open-file dialog, modal to the main window.
#pragma once

#include <gtk/gtk.h>

#include "web/FileChooser.h"

namespace tavro {

class FileChooserDialog : public FileChooser {
 public:
  // `parent` may be null (no main window yet).
  explicit FileChooserDialog(GtkWindow* parent = nullptr) : parent_(parent) {}
  void SetParent(GtkWindow* parent) { parent_ = parent; }
  std::optional<std::string> ChooseFile() override;

 private:
  GtkWindow* parent_;
};

}  // namespace tavro
