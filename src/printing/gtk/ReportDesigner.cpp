/*
 * Edits a receipt template in a modal GTK dialog: an HTML editor between a tree of insertable tags
 * and a live preview. The widgets hold the working state, and Edited() builds a template from them
 * whenever one is needed for the preview, saving, a test print or the check for unsaved changes. A
 * change of text, paper width or preview data restarts a short timer, and its end checks the
 * template, marks the bad lines, fills it with the chosen data and loads it into the receipt view.
 * Methods that report on the result first run a preview that is still pending.
 */
#include "printing/gtk/ReportDesigner.h"

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "printing/PrinterChoice.h"
#include "printing/TemplateText.h"
#include "printing/gtk/MainLoopWait.h"
#include "printing/gtk/ReceiptView.h"

namespace tavro {
namespace {

// Counted from the last change, not the first: changes at 0, 200 and 400 ms give a single preview
// at 700 ms.
constexpr guint kPreviewDelayMs = 300;
// Bounds each wait of PreviewText() separately, so the two together can take up to 20 seconds.
constexpr guint kWaitMs = 10000;
// CSS fixes 96 px to the inch of 25.4 mm, about 3.78 px per millimetre, whatever the screen's real
// resolution.
constexpr double kCssPxPerMm = 96.0 / 25.4;

// Columns of the data tree: what is shown, and what a double click inserts ("" for nothing).
enum { kColLabel, kColTag, kColCount };

// The preview page's text, from the script that reads it; "" when the script failed.
void FinishPreviewText(GObject* src, GAsyncResult* res, std::string& text) {
  // The call must be finished even when it failed or was cancelled. A failure gives null and
  // leaves `text` as it was, which is empty for a new wait.
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
  if (v == nullptr) return;
  gchar* t = jsc_value_to_string(v);
  text = t ? t : "";
  g_free(t);
  g_object_unref(v);
}

// The folder a template file lies in, with its trailing '/'.
std::string FolderOf(const std::string& path) {
  // Made absolute first, because a bare file name has no parent path: "a.html" with /srv/t as the
  // working directory gives "/srv/t/", where the bare name alone would give "/".
  return std::filesystem::absolute(path).parent_path().string() + "/";
}

// A plain name "x" gives "{{x}}". A section gives "{{#x}}" and "{{/x}}" on two lines, so that its
// content can be typed between them.
std::string Tag(const std::string& name, bool section) {
  return section ? "{{#" + name + "}}\n{{/" + name + "}}" : "{{" + name + "}}";
}

}  // namespace

// Build() reads request_ and not the parameter, which has been moved from by then.
ReportDesigner::ReportDesigner(DesignRequest request, ReportEngine& engine)
    : request_(std::move(request)), engine_(engine) {
  Build(request_.tpl);
}

// For a template file with sample data alone: there is no last receipt to choose, and pictures
// come from the folder the template lies in.
ReportDesigner::ReportDesigner(std::string path, const ReportTemplate& tpl,
                               const ReportVariables& vars, const ItemList& items,
                               ReportEngine& engine)
    : ReportDesigner(
          DesignRequest{
              path, ReceiptKind::Sales, tpl, ReceiptData{vars, items}, {}, "", FolderOf(path)},
          engine) {}

// The reference points into request_ and depends on the data combo, so it is fetched anew at each
// use. Needs dataCombo_, which Build() therefore makes before the data tree.
const ReceiptData& ReportDesigner::Data() const {
  return UsingLastReceipt() ? *request_.last : request_.sample;
}

bool ReportDesigner::UsingLastReceipt() const {
  const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(dataCombo_));
  return request_.last && id != nullptr && std::string(id) == "last";
}

// Falls back to the sample when there is no last receipt. A changed choice goes through the
// combo's "changed" handler, which refills the tree and schedules a preview.
void ReportDesigner::UseLastReceipt(bool last) {
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(dataCombo_), last && request_.last ? "last" : "sample");
}

// A set ask_ answers in place of the message box. Otherwise the box runs a nested main loop, so a
// pending preview timer can fire and replace problems_ while the question is open.
Answer ReportDesigner::Ask(const Question& q) {
  if (ask_) return ask_(q);
  // The text goes in through "%s" because it can hold template messages, in which a percent sign
  // must not be read as a format.
  GtkWidget* box =
      gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_NONE, "%s", q.text.c_str());
  // An empty label means that the question does not offer that answer.
  if (!q.no.empty()) gtk_dialog_add_button(GTK_DIALOG(box), q.no.c_str(), GTK_RESPONSE_NO);
  if (!q.cancel.empty())
    gtk_dialog_add_button(GTK_DIALOG(box), q.cancel.c_str(), GTK_RESPONSE_CANCEL);
  if (!q.yes.empty()) gtk_dialog_add_button(GTK_DIALOG(box), q.yes.c_str(), GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(box), q.preferred == Answer::Yes ? GTK_RESPONSE_YES
                                                   : q.preferred == Answer::No
                                                       ? GTK_RESPONSE_NO
                                                       : GTK_RESPONSE_CANCEL);
  int answer = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Closing the box without a button gives another response code, which counts as Cancel, so no
  // caller takes it for consent.
  return answer == GTK_RESPONSE_YES  ? Answer::Yes
         : answer == GTK_RESPONSE_NO ? Answer::No
                                     : Answer::Cancel;
}

// The timer goes first, as its callback would use a deleted object. The buffer's handlers go while
// the editor still keeps the buffer alive. The last unref returns the reference that Build() took
// on the window.
ReportDesigner::~ReportDesigner() {
  if (previewTimer_ != 0) g_source_remove(previewTimer_);
  g_signal_handlers_disconnect_by_data(buffer_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// Builds a whole new store each time, because the labels carry the values of the chosen data.
// Changing the data calls it again.
void ReportDesigner::FillDataTree() {
  GtkTreeStore* store = gtk_tree_store_new(kColCount, G_TYPE_STRING, G_TYPE_STRING);
  GtkTreeIter top, child;
  // The variables under their category headings, as the table keeps them.
  bool inCategory = false;
  // Has no value until the first category is met; inCategory guards it. Variables before that
  // become top-level rows, later ones children of the latest category. Rows of a tree store keep
  // their iterators valid while others are added.
  GtkTreeIter category;
  for (const auto& v : Data().vars.Items()) {
    if (v.kind == ReportVarKind::Category) {
      gtk_tree_store_append(store, &category, nullptr);
      gtk_tree_store_set(store, &category, kColLabel, v.name.c_str(), kColTag, "", -1);
      inCategory = true;
      continue;
    }
    std::string label = v.name + " = " + v.DisplayText();
    gtk_tree_store_append(store, &child, inCategory ? &category : nullptr);
    gtk_tree_store_set(store, &child, kColLabel, label.c_str(), kColTag, Tag(v.name, false).c_str(),
                       -1);
  }
  for (const auto& ds : TemplateDatasets()) {
    std::string label = "数据集 " + ds.name;
    gtk_tree_store_append(store, &top, nullptr);
    gtk_tree_store_set(store, &top, kColLabel, label.c_str(), kColTag, Tag(ds.name, true).c_str(),
                       -1);
    for (const auto& f : ds.fields) {
      gtk_tree_store_append(store, &child, &top);
      gtk_tree_store_set(store, &child, kColLabel, f.c_str(), kColTag, Tag(f, false).c_str(), -1);
    }
  }
  std::string fmt = std::string("格式 ") + kTwoDecimals;
  gtk_tree_store_append(store, &top, nullptr);
  gtk_tree_store_set(store, &top, kColLabel, fmt.c_str(), kColTag,
                     ("{{#" + std::string(kTwoDecimals) + "}}{{/" + kTwoDecimals + "}}").c_str(),
                     -1);
  gtk_tree_view_set_model(GTK_TREE_VIEW(tree_), GTK_TREE_MODEL(store));
  // The tree view holds its own reference, so the store is freed when the next one replaces it.
  g_object_unref(store);
  // A new model starts with all its rows collapsed.
  gtk_tree_view_expand_all(GTK_TREE_VIEW(tree_));
}

GtkWidget* ReportDesigner::BuildDataTree() {
  tree_ = gtk_tree_view_new();
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(tree_),
      gtk_tree_view_column_new_with_attributes(
          "变量与数据集（双击插入）", gtk_cell_renderer_text_new(), "text", kColLabel, nullptr));
  FillDataTree();
  auto onActivated = +[](GtkTreeView* view, GtkTreePath* p, GtkTreeViewColumn*, gpointer self) {
    GtkTreeIter it;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (!gtk_tree_model_get_iter(model, &it, p)) return;
    // The model hands out a copy, freed below on both paths. Category headings carry an empty tag,
    // so a double click on them inserts nothing.
    gchar* tag = nullptr;
    gtk_tree_model_get(model, &it, kColTag, &tag, -1);
    if (tag != nullptr && *tag != '\0') {
      auto* d = static_cast<ReportDesigner*>(self);
      gtk_text_buffer_insert_at_cursor(GTK_TEXT_BUFFER(d->buffer_), tag, -1);
      // Typing goes on where the tag went in.
      gtk_widget_grab_focus(d->editor_);
    }
    g_free(tag);
  };
  g_signal_connect(tree_, "row-activated", G_CALLBACK(onActivated), this);
  return tree_;
}

// The order matters: the combos and their first choices come before the tree and editor that read
// them, and the signals are connected last, so filling the widgets starts no preview timer.
void ReportDesigner::Build(const ReportTemplate& tpl) {
  window_ = gtk_dialog_new();
  // Takes a reference of the designer's own, so window_ stays a valid pointer until the destructor
  // even if the window is destroyed earlier.
  g_object_ref_sink(window_);
  std::string title = "报表设计 - " + path_;
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1180, 720);
  gtk_dialog_add_button(GTK_DIALOG(window_), "关闭", GTK_RESPONSE_CLOSE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window_));

  // Tool row: printer, paper width, test print, save.
  GtkWidget* tools = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(tools), 6);
  gtk_box_pack_start(GTK_BOX(tools), gtk_label_new("打印机"), FALSE, FALSE, 0);
  printerCombo_ = gtk_combo_box_text_new_with_entry();
  try {
    for (const auto& n : engine_.Printers().names) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(printerCombo_), n.c_str());
    }
  } catch (const std::exception&) {
    // No printer list: the name can still be typed.
  }
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(printerCombo_))), tpl.Printer().c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(printerCombo_))),
                                 "（系统默认打印机）");
  gtk_box_pack_start(GTK_BOX(tools), printerCombo_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tools), gtk_label_new("纸宽"), FALSE, FALSE, 0);
  widthCombo_ = gtk_combo_box_text_new();
  for (int mm : kPaperWidths) {
    std::string id = std::to_string(mm);
    std::string label = id + " mm";
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(widthCombo_), id.c_str(), label.c_str());
  }
  // A width missing from the list leaves the combo with no active entry, and Edited() then uses
  // kDefaultPaperWidth.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widthCombo_), std::to_string(tpl.PaperWidth()).c_str());
  gtk_box_pack_start(GTK_BOX(tools), widthCombo_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tools), gtk_label_new("预览数据"), FALSE, FALSE, 0);
  dataCombo_ = gtk_combo_box_text_new();
  gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(dataCombo_), "sample", "示例数据");
  if (request_.last)
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(dataCombo_), "last", "上一张小票");
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(dataCombo_), request_.last ? "last" : "sample");
  gtk_box_pack_start(GTK_BOX(tools), dataCombo_, FALSE, FALSE, 0);
  GtkWidget* testPrint = gtk_button_new_with_label("测试打印");
  GtkWidget* restore = gtk_button_new_with_label("恢复默认模板");
  gtk_widget_set_sensitive(restore, !request_.defaultHtml.empty());
  GtkWidget* save = gtk_button_new_with_label("保存");
  gtk_box_pack_start(GTK_BOX(tools), testPrint, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tools), restore, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tools), save, FALSE, FALSE, 0);
  status_ = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(tools), status_, TRUE, TRUE, 6);
  gtk_box_pack_start(GTK_BOX(content), tools, FALSE, FALSE, 0);

  // Data tree | HTML editor | preview at the paper width.
  GtkWidget* panes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* treeScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(treeScroll, 260, -1);
  gtk_container_add(GTK_CONTAINER(treeScroll), BuildDataTree());
  gtk_box_pack_start(GTK_BOX(panes), treeScroll, FALSE, TRUE, 0);

  GtkSourceLanguage* html =
      gtk_source_language_manager_get_language(gtk_source_language_manager_get_default(), "html");
  buffer_ = gtk_source_buffer_new_with_language(html);
  gtk_source_buffer_set_highlight_syntax(buffer_, TRUE);
  gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buffer_), tpl.Html().c_str(), -1);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(GTK_TEXT_BUFFER(buffer_), &start);
  gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(buffer_), &start);
  // Created once and only applied or removed by UpdateProblems(). Errors get a background besides
  // the underline, warnings just an orange underline.
  errorTag_ = gtk_text_buffer_create_tag(GTK_TEXT_BUFFER(buffer_), "template-error", "underline",
                                         PANGO_UNDERLINE_ERROR, "background", "#fde2e2", nullptr);
  warningTag_ = gtk_text_buffer_create_tag(GTK_TEXT_BUFFER(buffer_), "template-warning",
                                           "underline", PANGO_UNDERLINE_ERROR, nullptr);
  GdkRGBA orange{0.9, 0.55, 0.0, 1.0};
  g_object_set(warningTag_, "underline-rgba", &orange, nullptr);
  editor_ = gtk_source_view_new_with_buffer(buffer_);
  g_object_unref(buffer_);  // the view keeps it
  gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(editor_), TRUE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(editor_), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(editor_), GTK_WRAP_WORD_CHAR);
  GtkWidget* editorScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(editorScroll), editor_);
  // Under the editor: the template's problems, and a button to go to the first one.
  GtkWidget* editorColumn = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_box_pack_start(GTK_BOX(editorColumn), editorScroll, TRUE, TRUE, 0);
  GtkWidget* problemRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  problem_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(problem_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(problem_), TRUE);
  gtk_label_set_selectable(GTK_LABEL(problem_), TRUE);
  goTo_ = gtk_button_new_with_label("转到出错处");
  // Build() runs UpdateProblems() before the window is shown. Without this, gtk_widget_show_all()
  // in Show() would reveal the button even when no problem has a place to go to.
  gtk_widget_set_no_show_all(goTo_, TRUE);
  gtk_box_pack_start(GTK_BOX(problemRow), problem_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(problemRow), goTo_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(editorColumn), problemRow, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(panes), editorColumn, TRUE, TRUE, 0);

  // Given no view to share with, the preview gets the receipt context and not the page's process.
  // The scrolled window takes over the floating reference.
  preview_ = NewReceiptView(request_.folder);
  previewBox_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(previewBox_), GTK_WIDGET(preview_));
  GtkWidget* previewFrame = gtk_frame_new("预览");
  gtk_container_add(GTK_CONTAINER(previewFrame), previewBox_);
  gtk_box_pack_start(GTK_BOX(panes), previewFrame, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), panes, TRUE, TRUE, 0);

  // The buffer and the combo both emit "changed" with just the sender and the user data, so one
  // function serves both.
  auto onChanged =
      +[](gpointer, gpointer self) { static_cast<ReportDesigner*>(self)->SchedulePreview(); };
  g_signal_connect(buffer_, "changed", G_CALLBACK(onChanged), this);
  g_signal_connect(widthCombo_, "changed", G_CALLBACK(onChanged), this);
  // Other data means other values in the tree's labels, so the tree is rebuilt as well as the
  // preview.
  g_signal_connect_swapped(dataCombo_, "changed", G_CALLBACK(+[](gpointer self) {
                             auto* d = static_cast<ReportDesigner*>(self);
                             d->FillDataTree();
                             d->SchedulePreview();
                           }),
                           this);
  g_signal_connect_swapped(restore, "clicked", G_CALLBACK(+[](gpointer self) {
                             static_cast<ReportDesigner*>(self)->RestoreDefault();
                           }),
                           this);
  g_signal_connect_swapped(
      goTo_, "clicked",
      G_CALLBACK(+[](gpointer self) { static_cast<ReportDesigner*>(self)->GoToProblem(); }), this);
  g_signal_connect_swapped(
      save, "clicked",
      G_CALLBACK(+[](gpointer self) { static_cast<ReportDesigner*>(self)->Save(); }), this);
  g_signal_connect_swapped(
      testPrint, "clicked",
      G_CALLBACK(+[](gpointer self) { static_cast<ReportDesigner*>(self)->TestPrint(); }), this);
  // The baseline is what Edited() makes of the untouched widgets, not the template as given.
  // Differences from putting the printer and width into the text thus do not count as edits.
  savedHtml_ = Edited().Html();
  UpdatePreview();
}

void ReportDesigner::Show() {
  gtk_widget_show_all(window_);
}

// Comes back only when the edits are saved, given up or absent. Cancel and a failed save both go
// round the loop again.
void ReportDesigner::Run() {
  Show();
  for (;;) {
    // While this runs, the title bar's close button also just ends it with a response and does not
    // destroy the window, so the dialog can be run again.
    gtk_dialog_run(GTK_DIALOG(window_));
    if (discard_ || !Modified()) break;
    // Nothing is lost by closing: unsaved edits are offered for saving first.
    Answer answer = Ask({"模板已修改，是否保存？", "保存", "不保存", "取消", Answer::Yes});
    if (answer == Answer::No) break;
    if (answer == Answer::Yes && Save()) break;
  }
  gtk_widget_hide(window_);
}

// Acts like the close button, so Run() still asks about unsaved edits.
void ReportDesigner::Close() {
  gtk_dialog_response(GTK_DIALOG(window_), GTK_RESPONSE_CLOSE);
}

void ReportDesigner::CloseDiscarding() {
  // Set before the response, since Run() looks at it as soon as the dialog ends.
  discard_ = true;
  Close();
}

// Compares the whole template, so a changed printer or paper width counts too, and text edited
// back to what was saved does not.
bool ReportDesigner::Modified() const {
  return Edited().Html() != savedHtml_;
}

std::string ReportDesigner::Text() const {
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buffer_), &a, &b);
  gchar* t = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(buffer_), &a, &b, TRUE);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

// Counts as an edit: it schedules a preview, and it leaves the cursor at the end of the text, so
// callers that care place it themselves.
void ReportDesigner::SetText(const std::string& html) {
  gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buffer_), html.c_str(), -1);
}

void ReportDesigner::InsertTag(const std::string& name) {
  bool section = name == kItemDataset || name == kEmptyDataset || name == kTwoDecimals;
  gtk_text_buffer_insert_at_cursor(GTK_TEXT_BUFFER(buffer_), Tag(name, section).c_str(), -1);
  gtk_widget_grab_focus(editor_);
}

void ReportDesigner::SetPrinter(const std::string& name) {
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(printerCombo_))), name.c_str());
}

// A width that is not in the list leaves the present choice as it is.
void ReportDesigner::SetPaperWidth(int mm) {
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widthCombo_), std::to_string(mm).c_str());
}

std::string ReportDesigner::Status() const {
  return gtk_label_get_text(GTK_LABEL(status_));
}

// Printer and width are set after the text is read, so the tool row wins over what the template's
// head says. Each call reads the widgets afresh.
ReportTemplate ReportDesigner::Edited() const {
  ReportTemplate t(Text());
  t.SetPrinter(gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(printerCombo_)))));
  const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(widthCombo_));
  t.SetPaperWidth(id ? std::atoi(id) : kDefaultPaperWidth);
  return t;
}

// Returns true only once the file is written, which Run() relies on before it closes.
bool ReportDesigner::Save() {
  // The list may lag behind the text by the preview delay, so it is made anew before it decides
  // anything.
  UpdateProblems();
  auto error = std::find_if(problems_.begin(), problems_.end(),
                            [](const TemplateProblem& p) { return p.error; });
  if (error != problems_.end()) {
    GoToProblem();
    // The message is copied into the question before it opens, as `error` points into problems_,
    // which a preview can replace meanwhile. Cancel is preselected, so Enter does not save a
    // broken template.
    Answer answer =
        Ask({"模板有错误，保存后将无法打印小票：\n" + error->message + "\n\n仍然保存吗？", "保存",
             "", "取消", Answer::Cancel});
    if (answer != Answer::Yes) {
      gtk_label_set_text(GTK_LABEL(status_), "未保存");
      return false;
    }
  }
  try {
    ReportTemplate t = Edited();
    t.Save(path_);
    // Reached only when writing did not throw; after a failure the edits still count as unsaved.
    savedHtml_ = t.Html();
    // The printer and paper width went into the head: let the editor show what was saved.
    if (t.Html() != Text()) {
      GtkTextMark* mark = gtk_text_buffer_get_insert(GTK_TEXT_BUFFER(buffer_));
      GtkTextIter at;
      gtk_text_buffer_get_iter_at_mark(GTK_TEXT_BUFFER(buffer_), &at, mark);
      // Kept as a character offset, because replacing the text invalidates iterators. An offset
      // beyond the new text's end lands at its end.
      int offset = gtk_text_iter_get_offset(&at);
      SetText(t.Html());
      gtk_text_buffer_get_iter_at_offset(GTK_TEXT_BUFFER(buffer_), &at, offset);
      gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(buffer_), &at);
    }
    gtk_label_set_text(GTK_LABEL(status_), "已保存");
    return true;
  } catch (const std::exception& e) {
    std::string msg = std::string("保存失败：") + e.what();
    gtk_label_set_text(GTK_LABEL(status_), msg.c_str());
    return false;
  }
}

// Prints what is in the editor, saved or not, with the data chosen for the preview, and does not
// write the template file. Failures, including a template that cannot be filled, end up in the
// status line.
bool ReportDesigner::TestPrint() {
  try {
    // Receipts are printed only from HTML templates; the text as typed, before the printer and
    // paper width go into its head.
    if (!IsHtmlTemplate(Text()))
      throw std::runtime_error("编辑的内容不是 HTML 模板（没有 HTML 标记）");
    ReportTemplate t = Edited();
    auto printer = ChoosePrinter(engine_.Printers(), "", t.Printer());
    if (!printer) throw std::runtime_error("没有安装打印机");
    const JobState state =
        engine_.PrintHtml(t.Fill(Data().vars, Data().items), t.PaperWidth(), *printer, "测试打印");
    // A held job is queued and counts as success; only the message tells that the printer is
    // paused.
    std::string msg = state == JobState::Held
                          ? "已加入 " + *printer + " 的打印队列，打印机暂停，恢复后才会打出"
                          : "已发送到 " + *printer;
    gtk_label_set_text(GTK_LABEL(status_), msg.c_str());
    return true;
  } catch (const std::exception& e) {
    std::string msg = std::string("打印失败：") + e.what();
    gtk_label_set_text(GTK_LABEL(status_), msg.c_str());
    return false;
  }
}

void ReportDesigner::SchedulePreview() {
  if (previewTimer_ != 0) g_source_remove(previewTimer_);
  previewTimer_ = g_timeout_add(
      kPreviewDelayMs,
      +[](gpointer self) -> gboolean {
        auto* d = static_cast<ReportDesigner*>(self);
        // Cleared first because this source ends on return: a kept id would later be passed to
        // g_source_remove() for a source that is gone.
        d->previewTimer_ = 0;
        d->UpdatePreview();
        return G_SOURCE_REMOVE;
      },
      this);
}

void ReportDesigner::UpdatePreview() {
  ReportTemplate t = Edited();
  int px = static_cast<int>(std::lround(t.PaperWidth() * kCssPxPerMm));
  // Paper 58 mm wide is 219.2 px, rounded to 219, so the box asks for a width of 243.
  gtk_widget_set_size_request(previewBox_, px + 24, -1);
  // Done before filling, so the problems are up to date even when the template cannot be filled
  // and the old preview stays.
  UpdateProblems();
  std::string html;
  try {
    html = t.Fill(Data().vars, Data().items);
  } catch (const std::exception&) {
    return;  // keep showing the last good preview; the problem is shown under the editor
  }
  // Only starts the load; PreviewText() waits for its end.
  LoadReceipt(preview_, html);
}

bool ReportDesigner::RestoreDefault() {
  if (request_.defaultHtml.empty()) return false;
  Answer answer =
      Ask({"用安装时的默认模板替换编辑器里的内容吗？\n"
           "替换后点“保存”才会写入模板文件；不保存则文件不变。",
           "恢复默认模板", "", "取消", Answer::Cancel});
  if (answer != Answer::Yes) return false;
  // Changes just the editor. The printer and width in the tool row stay and are put into the
  // default text by the next Edited().
  SetText(request_.defaultHtml);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(GTK_TEXT_BUFFER(buffer_), &start);
  gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(buffer_), &start);
  gtk_label_set_text(GTK_LABEL(status_), "已恢复默认模板（尚未保存）");
  return true;
}

// Replaces the list, the marks and the label together, so they describe the same text. Applying
// tags does not emit the buffer's "changed", so this schedules no further preview.
void ReportDesigner::UpdateProblems() {
  problems_ = CheckTemplate(Text());
  GtkTextBuffer* b = GTK_TEXT_BUFFER(buffer_);
  GtkTextIter a, z;
  gtk_text_buffer_get_bounds(b, &a, &z);
  gtk_text_buffer_remove_tag(b, errorTag_, &a, &z);
  gtk_text_buffer_remove_tag(b, warningTag_, &a, &z);
  std::string text;
  bool placed = false;
  for (const auto& p : problems_) {
    if (!text.empty()) text += "\n";
    text += (p.error ? "错误：" : "提示：") + p.message;
    if (!p.at) continue;
    placed = true;
    // The whole line of the problem, so that it shows even where the place is a line end.
    GtkTextIter from, to;
    // Problem positions count from 1, GTK's lines from 0.
    gtk_text_buffer_get_iter_at_line(b, &from, p.at->line - 1);
    to = from;
    // From a line's end, forwarding would run on to the end of the next line and mark that too.
    if (!gtk_text_iter_ends_line(&to)) gtk_text_iter_forward_to_line_end(&to);
    gtk_text_buffer_apply_tag(b, p.error ? errorTag_ : warningTag_, &from, &to);
  }
  gtk_label_set_text(GTK_LABEL(problem_), text.c_str());
  gtk_widget_set_visible(goTo_, placed);
}

// A pending timer means that the text may be newer than problems_, so the preview is run now. Its
// timer is removed first, or it would run a second time.
std::vector<TemplateProblem> ReportDesigner::Problems() {
  if (previewTimer_ != 0) {
    g_source_remove(previewTimer_);
    previewTimer_ = 0;
    UpdatePreview();
  }
  return problems_;
}

std::string ReportDesigner::ProblemText() const {
  return gtk_label_get_text(GTK_LABEL(problem_));
}

// Testing the line's first character is enough, as UpdateProblems() marks from the line start.
// Shows the marks of the last check; Problems() brings them up to date.
bool ReportDesigner::LineMarked(int line, bool error) const {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_line(GTK_TEXT_BUFFER(buffer_), &at, line - 1);
  // GTK moves a line number past the end back into the text, so without this a line that does not
  // exist would report the marks of the last one.
  if (gtk_text_iter_get_line(&at) != line - 1) return false;
  return gtk_text_iter_has_tag(&at, error ? errorTag_ : warningTag_);
}

// Line and column count from 1, as in TemplateProblem, and columns are characters, not bytes: the
// start of the text is {1, 1}.
TextPosition ReportDesigner::Cursor() const {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_mark(GTK_TEXT_BUFFER(buffer_), &at,
                                   gtk_text_buffer_get_insert(GTK_TEXT_BUFFER(buffer_)));
  return {gtk_text_iter_get_line(&at) + 1, gtk_text_iter_get_line_offset(&at) + 1};
}

// Goes to the first problem that has a place, skipping those that concern the template as a whole,
// and does nothing when there is none.
void ReportDesigner::GoToProblem() {
  auto p = std::find_if(problems_.begin(), problems_.end(),
                        [](const TemplateProblem& q) { return q.at.has_value(); });
  if (p == problems_.end()) return;
  GtkTextBuffer* b = GTK_TEXT_BUFFER(buffer_);
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_line(b, &at, p->at->line - 1);
  // A column past the line's end goes to its end.
  if (p->at->column - 1 < gtk_text_iter_get_chars_in_line(&at)) {
    // The count includes the line break: "abc" with its break has 4, so column 4 is offset 3, the
    // line's end, while column 9 takes the other branch. GTK does not accept an offset beyond the
    // line.
    gtk_text_iter_set_line_offset(&at, p->at->column - 1);
  } else if (!gtk_text_iter_ends_line(&at)) {
    gtk_text_iter_forward_to_line_end(&at);
  }
  gtk_text_buffer_place_cursor(b, &at);
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(editor_), gtk_text_buffer_get_insert(b), 0.1, FALSE, 0,
                               0);
  gtk_widget_grab_focus(editor_);
}

// An empty result can mean an empty page, a failed script or a time-out; the caller cannot tell
// them apart.
std::string ReportDesigner::PreviewText() {
  if (previewTimer_ != 0) {
    g_source_remove(previewTimer_);
    previewTimer_ = 0;
    UpdatePreview();
  }
  // Wait for the load in progress, then read the page's text.
  if (webkit_web_view_is_loading(preview_)) {
    // The main loop does not run between the check above and connecting the handler, so the end of
    // the load cannot slip by unseen.
    MainLoopWait wait;
    auto onChanged = +[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
      if (ev == WEBKIT_LOAD_FINISHED) static_cast<MainLoopWait*>(p)->Done();
    };
    gulong h = g_signal_connect(preview_, "load-changed", G_CALLBACK(onChanged), &wait);
    wait.Run(kWaitMs);
    // The handler points at `wait` on the stack, so it must go before this block ends, even after
    // a time-out. The text is then read from whatever the page holds.
    g_signal_handler_disconnect(preview_, h);
  }
  // After a time-out its destructor cancels the script, and the late callback frees the shared
  // state, so returning early leaves nothing dangling.
  AsyncCallWait<std::string, FinishPreviewText> call;
  webkit_web_view_evaluate_javascript(preview_, "document.body ? document.body.innerText : ''", -1,
                                      nullptr, nullptr, call.Cancellable(), call.Callback(),
                                      call.Data());
  if (!call.Run(kWaitMs)) return {};
  return call.Get();
}

}  // namespace tavro
