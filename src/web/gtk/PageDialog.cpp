/*
 * Shows a page's script dialog as a GTK message dialog without blocking: the constructor returns
 * while the page waits. A reference on the WebKit dialog keeps it open until Answer stores the
 * result and closes it, or the destructor closes it unanswered. dialog_ doubles as the state:
 * non-null means the page still waits, null means Done(), and PageBridge erases finished objects
 * when its next dialog comes in.
 */
#include "web/gtk/PageDialog.h"

#include "base/Narrow.h"

namespace tavro {

PageDialog::PageDialog(WebKitWebView* view, WebKitScriptDialog* dialog, const std::string& text)
    : dialog_(webkit_script_dialog_ref(dialog)) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A view not yet placed in a window has no toplevel window above it; the dialog then opens
  // without a parent.
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The page's text goes in as an argument of "%s", so a text such as "100%" is shown as it stands
  // and not read as a format.
  widget_ = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      CutUtf8(text, kMaxPageDialogBytes, "…").c_str());
  gtk_window_set_title(GTK_WINDOW(widget_), kPageDialogTitle);
  if (!alert) gtk_dialog_add_button(GTK_DIALOG(widget_), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(widget_), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(widget_), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry_ = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry_), initial ? initial : "");
    // Enter in the field triggers the default response, which is OK.
    gtk_entry_set_activates_default(GTK_ENTRY(entry_), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget_))),
                     entry_, FALSE, FALSE, 0);
  }
  g_signal_connect(widget_, "response", G_CALLBACK(OnResponse), this);
  gtk_widget_show_all(widget_);
  gtk_window_present(GTK_WINDOW(widget_));
}

PageDialog::~PageDialog() {
  if (widget_) {
    // Disconnected before the widget is destroyed, so no response can reach an object that is
    // going away.
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
  }
  if (dialog_) {
    // Closed with no result set: a confirm gives false and a prompt null.
    webkit_script_dialog_close(dialog_);
    webkit_script_dialog_unref(dialog_);
  }
}

void PageDialog::OnResponse(GtkDialog*, gint response, gpointer self) {
  // Closing the window or pressing Escape arrives as GTK_RESPONSE_DELETE_EVENT and so counts as
  // cancelled.
  static_cast<PageDialog*>(self)->Answer(response == GTK_RESPONSE_OK);
}

void PageDialog::Answer(bool accepted) {
  // A second response finds the dialog already answered and does nothing.
  if (!dialog_) return;
  switch (webkit_script_dialog_get_dialog_type(dialog_)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog_, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled: the page gets null.
      if (accepted)
        webkit_script_dialog_prompt_set_text(dialog_, gtk_entry_get_text(GTK_ENTRY(entry_)));
      break;
    default:
      break;
  }
  // Closing lets the page go on, so the result has to be set before this; the entry's text is read
  // above while the widget still exists.
  webkit_script_dialog_close(dialog_);
  webkit_script_dialog_unref(dialog_);
  dialog_ = nullptr;
  g_signal_handlers_disconnect_by_data(widget_, this);
  gtk_widget_destroy(widget_);
  widget_ = nullptr;
}

}  // namespace tavro
