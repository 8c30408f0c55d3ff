#include "printing/gtk/ReportDesigner.h"

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "base/ExeFolder.h"
#include "printing/PrinterChoice.h"
#include "printing/TemplateText.h"
#include "printing/gtk/MainLoopWait.h"

namespace tavro {
namespace {

constexpr guint kPreviewDelayMs = 300;
constexpr guint kWaitMs = 10000;
constexpr double kCssPxPerMm = 96.0 / 25.4;

TReportDesigner* g_active = nullptr;

// Columns of the data tree: what is shown, and what a double click inserts ("" for nothing).
enum { kColLabel, kColTag, kColCount };

std::string Tag(const std::string& name, bool section) {
  return section ? "{{#" + name + "}}\n{{/" + name + "}}" : "{{" + name + "}}";
}

}  // namespace

TReportDesigner* TReportDesigner::Active() {
  return g_active;
}

TReportDesigner::TReportDesigner(std::string path, const TReportTemplate& tpl,
                                 const TReportVariables& vars, const TItemList& items,
                                 TReportEngine& engine)
    : path_(std::move(path)), vars_(vars), items_(items), engine_(engine) {
  Build(tpl);
  previousActive_ = g_active;
  g_active = this;
}

TReportDesigner::~TReportDesigner() {
  g_active = previousActive_;
  if (previewTimer_ != 0) g_source_remove(previewTimer_);
  g_signal_handlers_disconnect_by_data(buffer_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

GtkWidget* TReportDesigner::BuildDataTree() {
  GtkTreeStore* store = gtk_tree_store_new(kColCount, G_TYPE_STRING, G_TYPE_STRING);
  GtkTreeIter top, child;
  // The variables under their category headings, as the table keeps them.
  bool inCategory = false;
  GtkTreeIter category;
  for (const auto& v : vars_.Items()) {
    if (v.kind == TReportVarKind::Category) {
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

  GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  gtk_tree_view_append_column(
      GTK_TREE_VIEW(tree),
      gtk_tree_view_column_new_with_attributes(
          "变量与数据集（双击插入）", gtk_cell_renderer_text_new(), "text", kColLabel, nullptr));
  gtk_tree_view_expand_all(GTK_TREE_VIEW(tree));
  auto onActivated = +[](GtkTreeView* view, GtkTreePath* p, GtkTreeViewColumn*, gpointer self) {
    GtkTreeIter it;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    if (!gtk_tree_model_get_iter(model, &it, p)) return;
    gchar* tag = nullptr;
    gtk_tree_model_get(model, &it, kColTag, &tag, -1);
    if (tag != nullptr && *tag != '\0') {
      auto* d = static_cast<TReportDesigner*>(self);
      gtk_text_buffer_insert_at_cursor(GTK_TEXT_BUFFER(d->buffer_), tag, -1);
    }
    g_free(tag);
  };
  g_signal_connect(tree, "row-activated", G_CALLBACK(onActivated), this);
  return tree;
}

void TReportDesigner::Build(const TReportTemplate& tpl) {
  window_ = gtk_dialog_new();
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
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widthCombo_), std::to_string(tpl.PaperWidth()).c_str());
  gtk_box_pack_start(GTK_BOX(tools), widthCombo_, FALSE, FALSE, 0);
  GtkWidget* testPrint = gtk_button_new_with_label("测试打印");
  GtkWidget* save = gtk_button_new_with_label("保存");
  gtk_box_pack_start(GTK_BOX(tools), testPrint, FALSE, FALSE, 0);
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
  GtkWidget* editor = gtk_source_view_new_with_buffer(buffer_);
  g_object_unref(buffer_);  // the view keeps it
  gtk_source_view_set_show_line_numbers(GTK_SOURCE_VIEW(editor), TRUE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(editor), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(editor), GTK_WRAP_WORD_CHAR);
  GtkWidget* editorScroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(editorScroll), editor);
  gtk_box_pack_start(GTK_BOX(panes), editorScroll, TRUE, TRUE, 0);

  preview_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  previewBox_ = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(previewBox_), GTK_WIDGET(preview_));
  GtkWidget* previewFrame = gtk_frame_new("预览");
  gtk_container_add(GTK_CONTAINER(previewFrame), previewBox_);
  gtk_box_pack_start(GTK_BOX(panes), previewFrame, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), panes, TRUE, TRUE, 0);

  auto onChanged =
      +[](gpointer, gpointer self) { static_cast<TReportDesigner*>(self)->SchedulePreview(); };
  g_signal_connect(buffer_, "changed", G_CALLBACK(onChanged), this);
  g_signal_connect(widthCombo_, "changed", G_CALLBACK(onChanged), this);
  g_signal_connect_swapped(
      save, "clicked",
      G_CALLBACK(+[](gpointer self) { static_cast<TReportDesigner*>(self)->Save(); }), this);
  g_signal_connect_swapped(
      testPrint, "clicked",
      G_CALLBACK(+[](gpointer self) { static_cast<TReportDesigner*>(self)->TestPrint(); }), this);
  savedHtml_ = Edited().Html();
  UpdatePreview();
}

void TReportDesigner::Show() {
  gtk_widget_show_all(window_);
}

void TReportDesigner::Run() {
  Show();
  for (;;) {
    gtk_dialog_run(GTK_DIALOG(window_));
    if (discard_ || !Modified()) break;
    // Nothing is lost by closing: unsaved edits are offered for saving first.
    GtkWidget* ask =
        gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "模板已修改，是否保存？");
    gtk_dialog_add_buttons(GTK_DIALOG(ask), "不保存", GTK_RESPONSE_NO, "取消", GTK_RESPONSE_CANCEL,
                           "保存", GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_YES);
    int answer = gtk_dialog_run(GTK_DIALOG(ask));
    gtk_widget_destroy(ask);
    if (answer == GTK_RESPONSE_NO) break;
    if (answer == GTK_RESPONSE_YES && Save()) break;
  }
  gtk_widget_hide(window_);
}

void TReportDesigner::Close() {
  gtk_dialog_response(GTK_DIALOG(window_), GTK_RESPONSE_CLOSE);
}

void TReportDesigner::CloseDiscarding() {
  discard_ = true;
  Close();
}

bool TReportDesigner::Modified() const {
  return Edited().Html() != savedHtml_;
}

std::string TReportDesigner::Text() const {
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buffer_), &a, &b);
  gchar* t = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(buffer_), &a, &b, TRUE);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

void TReportDesigner::SetText(const std::string& html) {
  gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buffer_), html.c_str(), -1);
}

void TReportDesigner::InsertTag(const std::string& name) {
  bool section = name == kItemDataset || name == kEmptyDataset || name == kTwoDecimals;
  gtk_text_buffer_insert_at_cursor(GTK_TEXT_BUFFER(buffer_), Tag(name, section).c_str(), -1);
}

void TReportDesigner::SetPrinter(const std::string& name) {
  gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(printerCombo_))), name.c_str());
}

void TReportDesigner::SetPaperWidth(int mm) {
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(widthCombo_), std::to_string(mm).c_str());
}

std::string TReportDesigner::Status() const {
  return gtk_label_get_text(GTK_LABEL(status_));
}

TReportTemplate TReportDesigner::Edited() const {
  TReportTemplate t(Text());
  t.SetPrinter(gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(printerCombo_)))));
  const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(widthCombo_));
  t.SetPaperWidth(id ? std::atoi(id) : kDefaultPaperWidth);
  return t;
}

bool TReportDesigner::Save() {
  try {
    TReportTemplate t = Edited();
    t.Save(path_);
    savedHtml_ = t.Html();
    // The printer and paper width went into the head: let the editor show what was saved.
    if (t.Html() != Text()) {
      GtkTextMark* mark = gtk_text_buffer_get_insert(GTK_TEXT_BUFFER(buffer_));
      GtkTextIter at;
      gtk_text_buffer_get_iter_at_mark(GTK_TEXT_BUFFER(buffer_), &at, mark);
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

bool TReportDesigner::TestPrint() {
  try {
    // Receipts are printed only from HTML templates; the text as typed, before the printer and
    // paper width go into its head.
    if (!IsHtmlTemplate(Text()))
      throw std::runtime_error("编辑的内容不是 HTML 模板（没有 HTML 标记）");
    TReportTemplate t = Edited();
    auto printer = ChoosePrinter(engine_.Printers(), "", t.Printer());
    if (!printer) throw std::runtime_error("没有安装打印机");
    engine_.PrintHtml(t.Fill(vars_, items_), t.PaperWidth(), *printer, "测试打印");
    std::string msg = "已发送到 " + *printer;
    gtk_label_set_text(GTK_LABEL(status_), msg.c_str());
    return true;
  } catch (const std::exception& e) {
    std::string msg = std::string("打印失败：") + e.what();
    gtk_label_set_text(GTK_LABEL(status_), msg.c_str());
    return false;
  }
}

void TReportDesigner::SchedulePreview() {
  if (previewTimer_ != 0) g_source_remove(previewTimer_);
  previewTimer_ = g_timeout_add(
      kPreviewDelayMs,
      +[](gpointer self) -> gboolean {
        auto* d = static_cast<TReportDesigner*>(self);
        d->previewTimer_ = 0;
        d->UpdatePreview();
        return G_SOURCE_REMOVE;
      },
      this);
}

void TReportDesigner::UpdatePreview() {
  TReportTemplate t = Edited();
  int px = static_cast<int>(std::lround(t.PaperWidth() * kCssPxPerMm));
  gtk_widget_set_size_request(previewBox_, px + 24, -1);
  std::string html;
  try {
    html = t.Fill(vars_, items_);
    gtk_label_set_text(GTK_LABEL(status_), "");
  } catch (const std::exception& e) {
    gtk_label_set_text(GTK_LABEL(status_), e.what());
    return;  // keep showing the last good preview
  }
  gchar* base = g_filename_to_uri(ExeFolder().c_str(), nullptr, nullptr);
  webkit_web_view_load_html(preview_, html.c_str(), base ? base : "file:///");
  g_free(base);
}

std::string TReportDesigner::PreviewText() {
  if (previewTimer_ != 0) {
    g_source_remove(previewTimer_);
    previewTimer_ = 0;
    UpdatePreview();
  }
  // Wait for the load in progress, then read the page's text.
  struct State {
    TMainLoopWait wait;
    std::string text;
  };
  if (webkit_web_view_is_loading(preview_)) {
    State st;
    auto onChanged = +[](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
      if (ev == WEBKIT_LOAD_FINISHED) static_cast<State*>(p)->wait.Done();
    };
    gulong h = g_signal_connect(preview_, "load-changed", G_CALLBACK(onChanged), &st);
    st.wait.Run(kWaitMs);
    g_signal_handler_disconnect(preview_, h);
  }
  auto* st = new State;
  auto onResult = +[](GObject* src, GAsyncResult* res, gpointer p) {
    auto* s = static_cast<State*>(p);
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
    if (v != nullptr) {
      gchar* t = jsc_value_to_string(v);
      s->text = t ? t : "";
      g_free(t);
      g_object_unref(v);
    }
    s->wait.Done();
  };
  webkit_web_view_evaluate_javascript(preview_, "document.body ? document.body.innerText : ''", -1,
                                      nullptr, nullptr, nullptr, onResult, st);
  if (!st->wait.Run(kWaitMs)) return {};  // the late callback still owns `st`
  std::string text = st->text;
  delete st;
  return text;
}

}  // namespace tavro
