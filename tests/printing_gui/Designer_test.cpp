// The template designer for the café's web developer, in real GTK and WebKit: sample data in the
// preview, template problems in Chinese at their place, the question before saving a template
// that does not render, going back to the default template, and the focus after an insertion.
// Questions are answered through the designer's own question function.
#include <cups/cups.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "PrivateCups.h"
#include "TestSupport.h"
#include "base/Logger.h"
#include "printing/DefaultTemplates.h"
#include "printing/ReceiptSample.h"
#include "printing/Receipts.h"
#include "printing/gtk/ReportDesigner.h"
#include "printing/gtk/WebReportEngine.h"

namespace tavro {
namespace {

using test::ReadFile;

// Folds compatibility forms to one spelling, for example a full-width colon to a plain one.
// g_utf8_normalize gives NULL for text that is not valid UTF-8, and that becomes an empty string
// here. The GLib buffer is copied before it is freed.
std::string Nfkc(const std::string& s) {
  gchar* n = g_utf8_normalize(s.c_str(), -1, G_NORMALIZE_NFKC);
  std::string out = n ? n : "";
  g_free(n);
  return out;
}

// Both sides are folded, so a literal in a test still matches when the preview spells the same
// characters in another compatibility form.
bool Has(const std::string& text, const std::string& part) {
  return Nfkc(text).find(Nfkc(part)) != std::string::npos;
}

// The dbyg_str name does not occur in the sample's preview, which is how the preview test tells
// this receipt from the sample. The jbyg_str name occurs in both, so finding it would prove
// nothing.
const char* kShift = R"({"shangbantime":"2026-12-12 08:00:00","endtime":"2026-12-12 20:00:00",
  "beizhu":"找零备用金200","jbyg_str":"李四","dbyg_str":"赵六","sum_sr_je":"356.5",
  "sumje_cash":120,"sumje_nocash":"236.5","sumje_other":0,"jbxiaoshoudayin":true,
  "jiaobantaitou":"星空网咖交班","goods_list":[{"goods_name":"雪碧","xiaoshou_num":3,
  "shou_price":"3","sumje":9}]})";

class DesignerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cups member is already built when SetUp runs, so libcups reads the server setting again
    // and finds the private one.
    cupsSetServer(nullptr);  // this test's cupsd
    // The tests overwrite and restore these files, so they work on copies in the temporary folder
    // and leave the source tree alone.
    for (const char* name : {kXiaoShouTemplate, kJiaoBanTemplate}) {
      test::WriteFile(dir / name, ReadFile(test::SourceDir() + "/templates/" + name));
    }
  }
  void TearDown() override { cupsSetServer(nullptr); }

  // Opens the designer as the page does (`open`), runs `body` on it once it shows, then closes it
  // without saving; bounded by a watchdog.
  void Design(const std::function<void()>& open, const std::function<void(ReportDesigner&)>& body) {
    // GLib takes plain function pointers, so the timer's lambda captures nothing and gets its
    // state through this struct. It lives on the stack, which holds because the timer is gone
    // before Design returns.
    struct Run {
      const std::function<void(ReportDesigner&)>* body;
      WebReportEngine* engine;
      bool ran = false;
    } run{&body, &engine};
    // Started before open(), which blocks in the designer's own loop; only a source running inside
    // that loop can reach the designer. It polls every 50 ms until the window is visible.
    guint timer = g_timeout_add(
        50,
        +[](gpointer p) -> gboolean {
          auto* r = static_cast<Run*>(p);
          ReportDesigner* d = r->engine->OpenDesigner();
          if (d == nullptr || !gtk_widget_get_visible(d->Window())) return G_SOURCE_CONTINUE;
          r->ran = true;
          (*r->body)(*d);
          // Ends the modal loop so that open() returns. A failed ASSERT inside the body leaves
          // only the body, so this line is still reached.
          d->CloseDiscarding();
          return G_SOURCE_REMOVE;
        },
        &run);
    guint watchdog = g_timeout_add_seconds(
        30,
        +[](gpointer e) -> gboolean {
          auto* engine = static_cast<WebReportEngine*>(e);
          if (ReportDesigner* d = engine->OpenDesigner()) d->CloseDiscarding();
          return G_SOURCE_REMOVE;
        },
        &engine);
    open();
    g_source_remove(watchdog);
    // Once the body has run, the timer has removed itself and its id is no longer valid. Only a
    // timer that never found the window is still there to remove.
    if (!run.ran) g_source_remove(timer);
    EXPECT_TRUE(run.ran) << "the designer did not open";
    EXPECT_EQ(engine.OpenDesigner(), nullptr);
  }

  // A designer on the sales template file, shown, outside any page call.
  std::unique_ptr<ReportDesigner> OpenSales() {
    DesignRequest r;
    r.path = dir / kXiaoShouTemplate;
    r.folder = dir.Path();
    r.kind = ReceiptKind::Sales;
    r.tpl = ReportTemplate::Load(r.path);
    r.sample = SampleReceiptData(ReceiptKind::Sales, std::time(nullptr));
    r.defaultHtml = DefaultTemplate(kXiaoShouTemplate).value_or("");
    // The request is moved into the designer, so r must not be read after this. The engine is a
    // fixture member and outlives the designer a test holds locally.
    auto d = std::make_unique<ReportDesigner>(std::move(r), engine);
    d->Show();
    return d;
  }

  // The order of these members matters: dir comes before the log folder, engine and report that
  // take its path, and report is given the engine and vars declared above it. Destruction runs the
  // other way round.
  test::PrivateCups cups;
  test::TempDir dir;
  test::ScopedLogFolder logFolder{dir / "log/"};
  ReportVariables vars;
  WebReportEngine engine{dir.Path()};
  Receipts report{&engine, vars, dir.Path()};
};

TEST_F(DesignerTest, PreviewsTheSampleUntilThereIsARealReceiptThenOffersBoth) {
  cups.AddQueue("收银台", true);
  // The first ten characters are the date, as in "2026-12-12" from "2026-12-12 08:00:00".
  const std::string today = LocalTimeText(std::time(nullptr)).substr(0, 10);
  Design([&] { report.EditReceiptTemplate(ReceiptKind::ShiftHandover); },
         [&](ReportDesigner& d) {
           EXPECT_FALSE(d.UsingLastReceipt());
           std::string preview = d.PreviewText();
           for (const char* s : {"星空网咖", "王五", "李四", "红牛", "康师傅红烧牛肉面", "356.50",
                                 "备用金200元已交接", today.c_str()}) {
             EXPECT_TRUE(Has(preview, s)) << s << "\n" << preview;
           }
           d.UseLastReceipt(true);  // there is none: stays with the sample
           EXPECT_FALSE(d.UsingLastReceipt());
         });
  // Showing the sample must not leave its values among the variables that real receipts use.
  EXPECT_TRUE(vars.Items().empty());

  // A real print is what gives the designer a last receipt; opened again, it starts with that one.
  report.PrintReceipt(kShift, ReceiptKind::ShiftHandover, "收银台");
  Design([&] { report.EditReceiptTemplate(ReceiptKind::ShiftHandover); },
         [&](ReportDesigner& d) {
           EXPECT_TRUE(d.UsingLastReceipt());
           std::string last = d.PreviewText();
           for (const char* s : {"赵六", "雪碧", "找零备用金200", "2026-12-12 20:00:00"}) {
             EXPECT_TRUE(Has(last, s)) << s << "\n" << last;
           }
           d.UseLastReceipt(false);
           std::string sample = d.PreviewText();
           EXPECT_TRUE(Has(sample, "王五")) << sample;
           EXPECT_FALSE(Has(sample, "赵六")) << sample;
         });
  // What the designer showed is not what later receipts see.
  EXPECT_EQ(vars.Find("当班交班人")->text, "赵六");
  // Printing a sales receipt sets this variable, and none was printed here, so a value could only
  // have leaked from the designer.
  EXPECT_EQ(vars.Find("收银员"), nullptr);
}

TEST_F(DesignerTest, TemplateErrorsAreShownInChineseAtTheirPlaceAndSavingOneAsksFirst) {
  // Lines and columns count from 1, and columns count characters, not bytes. In the second case
  // "<p>" takes columns 1 to 3 and the four characters after it 4 to 7, so the open tag is at
  // column 8.
  struct Case {
    std::string html;
    int line, column;
    const char* says;
  } cases[] = {
      {"<html><body>\n<table>\n  {{#销售列表}}<tr><td>{{名称}}</td></tr>\n</table></body></html>",
       3, 3, "没有结束标签“{{/销售列表}}”"},
      {"<html><body>\n<p>收银员：{{收银员</p>\n</body></html>", 2, 8, "没有用“}}”结束"},
      {"<html><body>\n<p>合计</p>\n<p>{{两位小数}}{{合计}}</p></body></html>", 3, 4, "要成对使用"},
      {"收银员 {{收银员}}\n合计 {{合计}}", 1, 1, "不是 HTML 模板"},
  };
  auto d = OpenSales();
  const std::string onDisk = ReadFile(dir / kXiaoShouTemplate);
  EXPECT_EQ(d->ProblemText(), "");
  for (const auto& c : cases) {
    d->SetText(c.html);
    std::vector<TemplateProblem> problems = d->Problems();
    ASSERT_FALSE(problems.empty()) << c.html;
    std::string where =
        "第 " + std::to_string(c.line) + " 行第 " + std::to_string(c.column) + " 列：";
    EXPECT_NE(d->ProblemText().find(where), std::string::npos) << d->ProblemText();
    EXPECT_NE(d->ProblemText().find(c.says), std::string::npos) << d->ProblemText();
    EXPECT_TRUE(d->LineMarked(c.line)) << c.html;
    EXPECT_FALSE(d->LineMarked(c.line == 1 ? 2 : 1)) << c.html;

    // "取消": nothing is written, the editor stays, the cursor is at the error.
    std::vector<std::string> asked;
    // The function refers to this round's asked, which dies with the round. It has to be replaced
    // before another question can come up, as the next round and the code after the loop do.
    d->SetAsk([&](const Question& q) {
      asked.push_back(q.text);
      EXPECT_EQ(q.yes, "保存");
      EXPECT_EQ(q.cancel, "取消");
      return Answer::Cancel;
    });
    EXPECT_FALSE(d->Save());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find(where), std::string::npos) << asked[0];
    EXPECT_EQ(ReadFile(dir / kXiaoShouTemplate), onDisk);
    EXPECT_EQ(d->Text(), c.html);
    EXPECT_TRUE(d->Modified());
    EXPECT_EQ(d->Cursor(), (TextPosition{c.line, c.column})) << c.html;
    EXPECT_TRUE(gtk_widget_is_focus(d->Editor()));
  }

  // "保存": written as it is, since the user said so.
  d->SetAsk([](const Question&) { return Answer::Yes; });
  // The editor still holds the last case's text, the one that is no HTML template.
  EXPECT_TRUE(d->Save());
  EXPECT_NE(ReadFile(dir / kXiaoShouTemplate).find("收银员 {{收银员}}\n合计 {{合计}}"),
            std::string::npos);
  EXPECT_FALSE(d->Modified());

  // A sound template is saved without a question; a name no receipt fills is only a hint.
  int questions = 0;
  // Cancel makes a wrongly asked question show twice: in the count and in Save returning false.
  d->SetAsk([&](const Question&) {
    ++questions;
    return Answer::Cancel;
  });
  d->SetText("<html><body>\n<p>{{收银员}}</p>\n<p>{{收款人}}</p></body></html>");
  d->Problems();
  EXPECT_NE(d->ProblemText().find("第 3 行第 4 列：没有叫“收款人”的变量"), std::string::npos)
      << d->ProblemText();
  // The second argument tells the two kinds of mark apart: a hint is found with false and not with
  // true.
  EXPECT_TRUE(d->LineMarked(3, false));
  EXPECT_FALSE(d->LineMarked(3, true));
  EXPECT_TRUE(d->Save());
  EXPECT_EQ(questions, 0);
  EXPECT_NE(ReadFile(dir / kXiaoShouTemplate).find("{{收款人}}"), std::string::npos);
}

TEST_F(DesignerTest, RestoreDefaultPutsTheInstalledTemplateInTheEditorAfterAsking) {
  const std::string ours = "<html><body><p>本店小票 {{抬头}}</p></body></html>";
  // Written before the designer opens, so that it loads this text and not the installed template.
  test::WriteFile(dir / kJiaoBanTemplate, ours);
  const std::string installed = ReadFile(test::SourceDir() + "/templates/" + kJiaoBanTemplate);
  Design([&] { report.EditReceiptTemplate(ReceiptKind::ShiftHandover); },
         [&](ReportDesigner& d) {
           std::vector<Question> asked;
           d.SetAsk([&](const Question& q) {
             asked.push_back(q);
             return Answer::Cancel;
           });
           EXPECT_FALSE(d.RestoreDefault());
           EXPECT_EQ(d.Text(), ours);
           ASSERT_EQ(asked.size(), 1u);
           EXPECT_EQ(asked[0].yes, "恢复默认模板");

           d.SetAsk([](const Question&) { return Answer::Yes; });
           EXPECT_TRUE(d.RestoreDefault());
           EXPECT_EQ(d.Text(), installed);
           EXPECT_TRUE(d.Modified());
           EXPECT_TRUE(Has(d.PreviewText(), "交班小票"));
           EXPECT_EQ(ReadFile(dir / kJiaoBanTemplate), ours);  // saving is a step of its own
           // Saved inside the body, because Design discards unsaved edits when it closes the
           // designer.
           EXPECT_TRUE(d.Save());
         });
  EXPECT_EQ(ReadFile(dir / kJiaoBanTemplate), installed);
}

TEST_F(DesignerTest, InsertingFromTheListLeavesTheFocusInTheEditor) {
  auto d = OpenSales();
  d->SetText("<html><body><p></p></body></html>");
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(d->Editor()));
  GtkTextIter at;
  // The offset counts characters: "<html>" and "<body>" take 6 each and "<p>" takes 3, which makes
  // 15.
  gtk_text_buffer_get_iter_at_offset(buffer, &at, 15);  // inside <p></p>
  gtk_text_buffer_place_cursor(buffer, &at);

  // The row of "收银员" in the list, activated as a double click does.
  GtkTreeView* tree = GTK_TREE_VIEW(d->DataTree());
  GtkTreeModel* model = gtk_tree_view_get_model(tree);
  GtkTreePath* found = nullptr;
  // The walk stops at the first row for which the callback returns TRUE. The path it passes
  // belongs to the walk, so a copy is kept, and it is freed below after the activation.
  gtk_tree_model_foreach(
      model,
      +[](GtkTreeModel* m, GtkTreePath* path, GtkTreeIter* it, gpointer out) -> gboolean {
        gchar* label = nullptr;
        gtk_tree_model_get(m, it, 0, &label, -1);
        // The label goes on with a value, so only its start is compared. Including " = " keeps out
        // longer names that begin with the same characters.
        bool match = label != nullptr && g_str_has_prefix(label, "收银员 = ");
        g_free(label);
        if (match) *static_cast<GtkTreePath**>(out) = gtk_tree_path_copy(path);
        return match;
      },
      &found);
  ASSERT_NE(found, nullptr);
  // The focus is put in the list first and checked there; otherwise finding it in the editor
  // afterwards would not show that the insertion moved it.
  gtk_widget_grab_focus(GTK_WIDGET(tree));
  ASSERT_TRUE(gtk_widget_is_focus(GTK_WIDGET(tree)));
  gtk_tree_view_row_activated(tree, found, gtk_tree_view_get_column(tree, 0));
  gtk_tree_path_free(found);
  EXPECT_EQ(d->Text(), "<html><body><p>{{收银员}}</p></body></html>");
  EXPECT_TRUE(gtk_widget_is_focus(d->Editor()));

  // The same through the designer's own call.
  gtk_widget_grab_focus(GTK_WIDGET(tree));
  // The cursor stands behind the tag inserted before, so this one lands right after it and still
  // inside the paragraph.
  d->InsertTag("合计");
  EXPECT_TRUE(gtk_widget_is_focus(d->Editor()));
  EXPECT_EQ(d->Text(), "<html><body><p>{{收银员}}{{合计}}</p></body></html>");
}

}  // namespace
}  // namespace tavro
