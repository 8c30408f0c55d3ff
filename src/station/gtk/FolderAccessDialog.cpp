#include "station/gtk/FolderAccessDialog.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "base/ExeFolder.h"
#include "base/Logger.h"
#include "station/FolderAccess.h"

namespace tavro {

bool WarnWhenFolderNotWritable() {
  const std::string folder = ExeFolder();
  const std::vector<UnwritablePlace> places = UnwritablePlaces(folder, ExeName() + ".Log");
  if (places.empty()) return true;
  const std::string message =
      FolderAccessMessage(CurrentAccountName(), StationGroupOf(folder), folder, places);
  std::string logged = message;
  for (char& c : logged)
    if (c == '\n') c = ' ';
  WriteLog(logged + "=CheckStationFolder=", ltError);
  std::fprintf(stderr, "tavro: %s\n", message.c_str());

  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", "吧台收银无法保存付款记录");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dlg), "知道了，继续启动", GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dlg), kFolderWarningTitle);
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  // The command text can be copied from the dialog.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dlg));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next)
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  g_list_free(children);
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
  return false;
}

}  // namespace tavro
