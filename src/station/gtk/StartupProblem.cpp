/*
 * Reports start-up problems and turns an exception that escapes the start into exit status 1.
 * RunGuarded runs the start function and, if it throws, describes the error in a StartupProblem
 * for ShowStartupProblem, which blocks until the dialog is answered.
 */
#include "station/gtk/StartupProblem.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

#include "base/Log.h"

namespace tavro {

void ShowStartupProblem(const StartupProblem& problem) {
  std::string logged = problem.headline + "：" + problem.message;
  // Keeps the log entry on one line: "a\nb" is logged as "a b". Standard error and the dialog keep
  // the breaks.
  for (char& c : logged)
    if (c == '\n') c = ' ';
  LogError(problem.routine, logged);
  std::fprintf(stderr, "tavro: %s\n%s\n", problem.headline.c_str(), problem.message.c_str());

  // The texts go through "%s", so a '%' in a path or message is not read as a format.
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                          problem.fatal ? GTK_MESSAGE_ERROR : GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_NONE, "%s", problem.headline.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", problem.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dlg), problem.button.c_str(), GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dlg), problem.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  // Paths and commands in the text can be copied from the dialog.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dlg));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next)
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  g_list_free(children);
  // Runs a nested main loop until the dialog is answered; the dialog must still be destroyed
  // afterwards.
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
}

// Returns the start function's own status unless it throws.
int RunGuarded(const std::function<int()>& start) {
  std::string what;
  try {
    return start();
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  try {
    ShowStartupProblem({kStartFailedTitle, "吧台商品销售启动失败，程序将退出",
                        "启动时出错：" + what +
                            "\n付款通知不会播报。请把这段文字告诉维护人员，或查看日志文件夹中的 "
                            "ERR- 日志。",
                        "退出", "main", true});
  } catch (...) {
    // Telling it failed too (no display left): the status still says the start failed.
  }
  return 1;
}

}  // namespace tavro
