// The template designer: a modal window with the template's HTML in a source editor, a live
// preview filled with the current variables and item list at the template's paper width, the
// variable table (under its category) and the datasets with their fields to insert at the cursor,
// the template's printer and paper width, a test print, and Save back to the same file.
#pragma once

#include <string>

#include "printing/ItemList.h"
#include "printing/ReportEngine.h"
#include "printing/ReportTemplate.h"
#include "printing/ReportVariables.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkSourceBuffer GtkSourceBuffer;
typedef struct _WebKitWebView WebKitWebView;

namespace tavro {

class TReportDesigner {
 public:
  // `engine` gives the printer list and prints the test receipt.
  TReportDesigner(std::string path, const TReportTemplate& tpl, const TReportVariables& vars,
                  const TItemList& items, TReportEngine& engine);
  ~TReportDesigner();
  TReportDesigner(const TReportDesigner&) = delete;
  TReportDesigner& operator=(const TReportDesigner&) = delete;

  // Shows the window modally and returns when the user closes it.
  void Run();

  // The designer open at the moment (nullptr when none); lets a test drive the modal window.
  static TReportDesigner* Active();

  // The parts of the window, for Run() and for tests.
  void Show();
  // Closes as the window's button does: unsaved edits are offered for saving first.
  void Close();
  // Closes without asking; unsaved edits are dropped.
  void CloseDiscarding();
  // True when the template differs from what was loaded or last saved.
  bool Modified() const;
  std::string Text() const;
  void SetText(const std::string& html);
  // Puts the tag of a variable, dataset or field name at the cursor.
  void InsertTag(const std::string& name);
  void SetPrinter(const std::string& name);
  void SetPaperWidth(int mm);
  // Writes the edited template to its file; false (with the reason in the status line) on failure.
  bool Save();
  // Prints the edited template on its printer; false (with the reason shown) on failure.
  bool TestPrint();
  // Waits (bounded) until the preview shows the current text, and returns the preview's text.
  std::string PreviewText();
  std::string Status() const;
  GtkWidget* Window() const { return window_; }

 private:
  TReportTemplate Edited() const;
  void SchedulePreview();
  void UpdatePreview();
  void Build(const TReportTemplate& tpl);
  GtkWidget* BuildDataTree();

  std::string path_;
  const TReportVariables& vars_;
  const TItemList& items_;
  TReportEngine& engine_;
  GtkWidget* window_ = nullptr;
  GtkSourceBuffer* buffer_ = nullptr;
  WebKitWebView* preview_ = nullptr;
  GtkWidget* previewBox_ = nullptr;
  GtkWidget* printerCombo_ = nullptr;
  GtkWidget* widthCombo_ = nullptr;
  GtkWidget* status_ = nullptr;
  unsigned previewTimer_ = 0;
  bool previewLoading_ = false;
  bool discard_ = false;
  std::string savedHtml_;
  TReportDesigner* previousActive_ = nullptr;
};

}  // namespace tavro
