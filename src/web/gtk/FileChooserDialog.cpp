/*
 * Runs a GTK open-file dialog in a nested main loop and returns the chosen path, or nothing on
 * cancel.
 */
#include "web/gtk/FileChooserDialog.h"

namespace tavro {

std::optional<std::string> FileChooserDialog::ChooseFile() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, parent_, GTK_FILE_CHOOSER_ACTION_OPEN, g_dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  std::optional<std::string> result;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // GTK hands over ownership of the name, so it is copied and freed; null leaves the result
    // empty.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      result = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return result;
}

}  // namespace tavro
