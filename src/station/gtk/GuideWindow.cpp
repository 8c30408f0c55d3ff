/*
 * Reads the guide once, while the window is being built, and turns its parsed lines into tagged
 * text in a read-only view. The constructor calls Fill, which takes both the text and any problem
 * from ReadGuide, so a missing or oversized guide still gives a window, with the reason in red.
 * Closing and presenting reuse the same widgets, so a later change to the guide file shows only in
 * a new GuideWindow.
 */
#include "station/gtk/GuideWindow.h"

#include <fstream>

#include "base/Log.h"
#include "base/Narrow.h"
#include "station/OwnerGuide.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kGuideWindowTag = "GuideWindow";

namespace {

// Leaves `problem` untouched on success. For an oversized guide it returns text and sets `problem`
// as well, so the reader gets the beginning and the notice.
std::string ReadGuide(const std::string& file, std::string& problem) {
  if (file.empty()) {
    problem = "找不到使用说明文件（docs/owner-guide.md）。";
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "无法读取使用说明文件 " + file + "。";
    return {};
  }
  // Asks for one byte more than the limit: a guide of exactly kOwnerGuideMaxBytes leaves that byte
  // unread and stays whole, while a longer one fills the buffer and is cut.
  std::string text(kOwnerGuideMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kOwnerGuideMaxBytes) {
    // GtkTextBuffer needs valid UTF-8, so the cut must not fall inside a multi-byte character.
    text = CutUtf8(text, kOwnerGuideMaxBytes);
    problem = "（使用说明过长，以下内容未显示）";
  }
  return text;
}

void Fill(GtkTextBuffer* buffer, const std::string& file) {
  // Tag names must be unique within a buffer's tag table, so Fill may run only once per buffer.
  gtk_text_buffer_create_tag(buffer, "title", "weight", PANGO_WEIGHT_BOLD, "scale", 1.5,
                             "pixels-below-lines", 8, nullptr);
  gtk_text_buffer_create_tag(buffer, "heading", "weight", PANGO_WEIGHT_BOLD, "scale", 1.2,
                             "pixels-above-lines", 10, "pixels-below-lines", 4, nullptr);
  gtk_text_buffer_create_tag(buffer, "code", "family", "monospace", "left-margin", 24, nullptr);
  gtk_text_buffer_create_tag(buffer, "problem", "foreground", "#c00000", nullptr);
  std::string problem;
  const std::string text = ReadGuide(file, problem);
  GtkTextIter end;
  for (const GuideLine& line : GuideLines(text)) {
    gtk_text_buffer_get_end_iter(buffer, &end);
    std::string shown = line.text + "\n";
    switch (line.kind) {
      case GuideLine::Kind::Title:
        gtk_text_buffer_insert_with_tags_by_name(buffer, &end, shown.c_str(), -1, "title", nullptr);
        break;
      case GuideLine::Kind::Heading:
        gtk_text_buffer_insert_with_tags_by_name(buffer, &end, shown.c_str(), -1, "heading",
                                                 nullptr);
        break;
      case GuideLine::Kind::Code:
        gtk_text_buffer_insert_with_tags_by_name(buffer, &end, shown.c_str(), -1, "code", nullptr);
        break;
      case GuideLine::Kind::Item:
        // An unnumbered item at indent 2 gets 8 spaces and then the bullet; a numbered one gets
        // the spaces alone.
        shown = std::string(static_cast<size_t>(line.indent) * 4, ' ') +
                (line.numbered ? "" : "• ") + shown;
        gtk_text_buffer_insert(buffer, &end, shown.c_str(), -1);
        break;
      case GuideLine::Kind::Text:
        gtk_text_buffer_insert(buffer, &end, shown.c_str(), -1);
        break;
    }
  }
  if (!problem.empty()) {
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert_with_tags_by_name(buffer, &end, (problem + "\n").c_str(), -1, "problem",
                                             nullptr);
    LogWarning(kGuideWindowTag, "使用说明：" + problem);
  }
}

}  // namespace

GuideWindow::GuideWindow(const std::string& guideFile) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Takes a reference of this object's own, so window_ stays a valid pointer until the destructor
  // gives it up.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), kGuideTitle);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  // Fits a 1366 × 768 screen with its panel.
  gtk_window_set_default_size(GTK_WINDOW(window_), 760, 620);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 16);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 16);
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 12);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 12);
  Fill(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), guideFile);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_container_add(GTK_CONTAINER(window_), scroll);

  // The handler hides the window and returns TRUE, which stops GTK from destroying it; Present()
  // can then show it again.
  g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  // Shows the contents only; the window itself stays hidden until Present().
  gtk_widget_show_all(scroll);
}

GuideWindow::~GuideWindow() {
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void GuideWindow::Present() {
  gtk_window_present(GTK_WINDOW(window_));
}

bool GuideWindow::IsVisible() const {
  return gtk_widget_get_visible(window_);
}

}  // namespace tavro
