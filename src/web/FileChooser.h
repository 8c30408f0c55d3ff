// What JsGetFileName needs of the system's open-file dialog. The GTK dialog implements it (see
// gtk/FileChooserDialog.h); tests put a stand-in in its place. Called on the main thread.
#pragma once

#include <optional>
#include <string>

namespace tavro {

// The system's open-file dialog for JsGetFileName.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Modal dialog with default settings (no filter, no title of its own, no initial folder);
  // the chosen file's full path (UTF-8), or nothing when the user cancels.
  virtual std::optional<std::string> ChooseFile() = 0;
};

}  // namespace tavro
