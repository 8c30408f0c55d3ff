// An alert, confirm or prompt of the café's page, shown by the station itself: a modal dialog over
// the station's window with the station's caption (never a page address, which another frame
// could make look like the café's) and the page's text. The page waits for the answer as it does
// for the engine's own dialog; the main loop keeps running.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace tavro {

// The caption of the page's dialogs.
inline constexpr const char* kPageDialogTitle = "吧台商品销售";
// Longest page text shown; the rest is cut.
inline constexpr size_t kMaxPageDialogBytes = 4000;

class PageDialog {
 public:
  // Takes a reference on `dialog` and shows `text` (already without the bridge's tag).
  PageDialog(WebKitWebView* view, WebKitScriptDialog* dialog, const std::string& text);
  // A dialog still open answers as cancelled.
  ~PageDialog();
  PageDialog(const PageDialog&) = delete;
  PageDialog& operator=(const PageDialog&) = delete;
  // The page has its answer; the object may go.
  bool Done() const { return dialog_ == nullptr; }

 private:
  static void OnResponse(GtkDialog* widget, gint response, gpointer self);
  void Answer(bool accepted);

  WebKitScriptDialog* dialog_;
  GtkWidget* widget_ = nullptr;
  GtkWidget* entry_ = nullptr;  // prompts only
};

}  // namespace tavro
