// The template designer: a modal window with the template's HTML in a source editor, a live
// preview at the template's paper width filled with the sample data or the last receipt's, the
// variable table (under its category) and the datasets with their fields to insert at the cursor,
// the template's problems (in Chinese, marked in the editor), the template's printer and paper
// width, a test print, the default template to go back to, and Save back to the same file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "printing/ItemList.h"
#include "printing/ReportEngine.h"
#include "printing/ReportTemplate.h"
#include "printing/ReportVariables.h"
#include "printing/TemplateCheck.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkSourceBuffer GtkSourceBuffer;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkTextTag GtkTextTag;

namespace tavro {

// A question the designer asks before it does something that cannot be taken back. A label left
// empty has no button; closing the question answers Cancel.
enum class Answer { Yes, No, Cancel };
struct Question {
  std::string text;
  std::string yes;
  std::string no;
  std::string cancel;
  Answer preferred = Answer::Cancel;  // the answer of the Enter key
};
using AskFunction = std::function<Answer(const Question&)>;

class ReportDesigner {
 public:
  // `engine` gives the printer list and prints the test receipt.
  ReportDesigner(DesignRequest request, ReportEngine& engine);
  // With these data as the only preview data, and no default template to go back to.
  ReportDesigner(std::string path, const ReportTemplate& tpl, const ReportVariables& vars,
                 const ItemList& items, ReportEngine& engine);
  ~ReportDesigner();
  ReportDesigner(const ReportDesigner&) = delete;
  ReportDesigner& operator=(const ReportDesigner&) = delete;

  // Shows the window modally and returns when the user closes it.
  void Run();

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
  // Puts the tag of a variable, dataset or field name at the cursor, and gives the editor the
  // focus (as a double click in the list does).
  void InsertTag(const std::string& name);
  void SetPrinter(const std::string& name);
  void SetPaperWidth(int mm);
  // Writes the edited template to its file; false (with the reason in the status line) on failure.
  // A template that would not render is written only if the user says so when asked.
  bool Save();
  // Asks, then puts the default template of this receipt kind into the editor (not in the file:
  // that stays for Save). False when there is none or the user said no.
  bool RestoreDefault();
  // The preview data: the last receipt of this kind (when there has been one) or the sample.
  void UseLastReceipt(bool last);
  bool UsingLastReceipt() const;
  // The problems of the text in the editor now, as shown under it and marked in it.
  std::vector<TemplateProblem> Problems();
  std::string ProblemText() const;
  // Whether line `line` (1-based) is marked as holding an error (or a warning).
  bool LineMarked(int line, bool error = true) const;
  // The cursor's place in the editor.
  TextPosition Cursor() const;
  // Moves the cursor to the first problem that has a place, and gives the editor the focus.
  void GoToProblem();
  // How questions are asked (a message box unless a test answers them).
  void SetAsk(AskFunction ask) { ask_ = std::move(ask); }
  // Prints the edited template on its printer; false (with the reason shown) on failure.
  bool TestPrint();
  // Waits (bounded) until the preview shows the current text, and returns the preview's text.
  std::string PreviewText();
  std::string Status() const;
  GtkWidget* Window() const { return window_; }
  GtkWidget* Editor() const { return editor_; }
  GtkWidget* DataTree() const { return tree_; }

 private:
  ReportTemplate Edited() const;
  const ReceiptData& Data() const;
  void SchedulePreview();
  void UpdatePreview();
  void UpdateProblems();
  void Build(const ReportTemplate& tpl);
  GtkWidget* BuildDataTree();
  void FillDataTree();
  Answer Ask(const Question& q);

  DesignRequest request_;
  const std::string& path_ = request_.path;
  ReportEngine& engine_;
  AskFunction ask_;
  std::vector<TemplateProblem> problems_;
  GtkWidget* window_ = nullptr;
  GtkSourceBuffer* buffer_ = nullptr;
  GtkWidget* editor_ = nullptr;
  GtkWidget* tree_ = nullptr;
  GtkWidget* dataCombo_ = nullptr;
  GtkWidget* problem_ = nullptr;
  GtkWidget* goTo_ = nullptr;
  GtkTextTag* errorTag_ = nullptr;
  GtkTextTag* warningTag_ = nullptr;
  WebKitWebView* preview_ = nullptr;
  GtkWidget* previewBox_ = nullptr;
  GtkWidget* printerCombo_ = nullptr;
  GtkWidget* widthCombo_ = nullptr;
  GtkWidget* status_ = nullptr;
  unsigned previewTimer_ = 0;
  bool previewLoading_ = false;
  bool discard_ = false;
  std::string savedHtml_;
};

}  // namespace tavro
