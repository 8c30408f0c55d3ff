// Receipts printed for real: WebKit renders them to PDF, libcups sends them to a private cupsd
// whose queues keep each job as a PDF file, and pdftotext reads back what was printed.
#include <cups/cups.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "FreePort.h"
#include "PageView.h"
#include "PrivateCups.h"
#include "TestSupport.h"
#include "base/Logger.h"
#include "printing/Receipts.h"
#include "printing/gtk/CupsPrinters.h"
#include "printing/gtk/HtmlToPdf.h"
#include "printing/gtk/ReportDesigner.h"
#include "printing/gtk/WebReportEngine.h"
#include "station/gtk/AlertManager.h"

namespace tavro {
namespace {

using test::ReadFile;
using test::TempDir;

// pdftotext gives some CJK characters back as compatibility look-alikes; NFKC folds them.
std::string Nfkc(const std::string& s) {
  gchar* n = g_utf8_normalize(s.c_str(), -1, G_NORMALIZE_NFKC);
  std::string out = n ? n : "";
  g_free(n);
  return out;
}

const char* kSales = R"({"operate":"张小明","xiaoshoutaitou":"星空网咖","ordertype":1,"paytype":2,
  "sumje":"17.50","sumNum":3,"goods_list":[
  {"goods_name":"农夫山泉矿泉水","sellNum":2,"shou_price":"2.50","totalPrice":5},
  {"goods_name":"康师傅红烧牛肉面","sellNum":1,"shou_price":12.5,"totalPrice":"12.50"}]})";

const char* kShift = R"({"shangbantime":"2026-12-12 08:00:00","endtime":"2026-12-12 20:00:00",
  "beizhu":"找零备用金200","jbyg_str":"李四","dbyg_str":"王五","sum_sr_je":"356.5",
  "sumje_cash":120,"sumje_nocash":"236.5","sumje_other":0,"jbxiaoshoudayin":true,
  "jiaobantaitou":"星空网咖交班","goods_list":[{"goods_name":"红牛","xiaoshou_num":3,
  "shou_price":"6","sumje":18}]})";

int JobsOnServer();

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cupsSetServer(nullptr);  // read CUPS_SERVER again: this test's cupsd
    for (const char* name : {kXiaoShouTemplate, kJiaoBanTemplate}) {
      test::WriteFile(dir / name, ReadFile(test::SourceDir() + "/templates/" + name));
    }
  }
  void TearDown() override { cupsSetServer(nullptr); }
  std::string ErrorLog() { return Log(LogType::Error); }
  std::string Log(LogType type) { return test::TodaysLog(type); }
  void SetTemplatePrinter(const char* name, const std::string& printer) {
    ReportTemplate t = ReportTemplate::Load(dir / name);
    t.SetPrinter(printer);
    t.Save(dir / name);
  }

  test::PrivateCups cups;
  TempDir dir;
  test::ScopedLogFolder logFolder{dir / "log/"};
  ReportVariables vars;
  WebReportEngine engine{dir.Path()};
  Receipts report{&engine, vars, dir.Path()};
};

TEST_F(PrintTest, SalesAndShiftReceiptsPrintOnTheNamedQueue) {
  std::string kitchen = cups.AddQueue("kitchen", true);
  std::string counter = cups.AddQueue("收银台");

  report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  EXPECT_GT(engine.LastJobId(), 0);
  std::string text = Nfkc(cups.WaitPdfText(counter));
  for (const char* s : {"星空网咖", "销售小票", "张小明", "农夫山泉矿泉水", "康师傅红烧牛肉面",
                        "2.50", "5.00", "12.50", "17.50", "收款码"}) {
    EXPECT_NE(text.find(Nfkc(s)), std::string::npos) << s << "\n" << text;
  }
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << text;
  // One page of roll paper, 58 mm wide (164.4 pt) and as long as the receipt.
  std::string info = cups.PdfInfo(counter);
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)")));
  EXPECT_NEAR(std::stod(m[1]), 58 * 72 / 25.4, 1.5) << info;
  EXPECT_GT(std::stod(m[2]), 60 * 72 / 25.4) << info;
  EXPECT_LT(std::stod(m[2]), 250 * 72 / 25.4) << info;
  EXPECT_EQ(test::ReadText(kitchen), "");

  report.PrintReceipt(kShift, ReceiptKind::ShiftHandover, "收银台");
  std::string shift;
  // The queue's file holds the latest job once it is written.
  for (int i = 0; i < 100 && shift.find(Nfkc("交班小票")) == std::string::npos; ++i) {
    shift = Nfkc(cups.WaitPdfText(counter));
    g_usleep(50000);
  }
  for (const char* s :
       {"星空网咖交班", "交班小票", "王五", "李四", "2026-12-12 08:00:00", "2026-12-12 20:00:00",
        "356.50", "120.00", "236.50", "红牛", "18.00", "找零备用金200"}) {
    EXPECT_NE(shift.find(Nfkc(s)), std::string::npos) << s << "\n" << shift;
  }
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(PrintTest, ReceiptsEmbedOnlyTheCharactersTheyPrint) {
  std::string counter = cups.AddQueue("收银台", true);
  std::string other = cups.AddQueue("other");
  report.PrintReceipt(kSales, ReceiptKind::Sales, "");
  std::string text = Nfkc(cups.WaitPdfText(counter));
  for (const char* s : {"星空网咖", "康师傅红烧牛肉面", "17.50", "谢谢惠顾"}) {
    EXPECT_NE(text.find(Nfkc(s)), std::string::npos) << s << "\n" << text;
  }
  // The template's Chinese font, cut down: the whole of it is megabytes.
  EXPECT_NE(test::Shell("pdffonts " + test::Quote(counter)).find("WenQuanYiMicroHei"),
            std::string::npos);
  EXPECT_LT(std::filesystem::file_size(counter), 150u * 1024);

  // Characters the font lacks: from another installed font (the snowman) or none at all (an
  // extension-B ideograph); the receipt still prints with everything else on it.
  report.PrintReceipt(R"({"operate":"雪人☃饮料\ud840\udc00结束"})", ReceiptKind::Sales, "other");
  text = Nfkc(cups.WaitPdfText(other));
  for (const char* s : {"雪人", "☃", "饮料", "结束", "谢谢惠顾"}) {
    EXPECT_NE(text.find(Nfkc(s)), std::string::npos) << s << "\n" << text;
  }
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(PrintTest, PrinterChoiceUnknownEmptyAndChinese) {
  std::string kitchen = cups.AddQueue("kitchen", true);
  std::string counter = cups.AddQueue("前台小票机");
  SetTemplatePrinter(kXiaoShouTemplate, "前台小票机");

  report.PrintReceipt(R"({"operate":"unknown-name"})", ReceiptKind::Sales, "no-such-printer");
  EXPECT_NE(Nfkc(cups.WaitPdfText(kitchen)).find("unknown-name"), std::string::npos);

  report.PrintReceipt(R"({"operate":"empty-name"})", ReceiptKind::Sales, "");
  EXPECT_NE(Nfkc(cups.WaitPdfText(counter)).find("empty-name"), std::string::npos);

  // The system's order, as lpstat lists the destinations.
  std::string order = test::Shell("lpstat -h " + cups.Server() + " -e");
  std::string expected = order.find("kitchen") < order.find("前台小票机")
                             ? R"([{"name":"kitchen"},{"name":"\u524d\u53f0\u5c0f\u7968\u673a"}])"
                             : R"([{"name":"\u524d\u53f0\u5c0f\u7968\u673a"},{"name":"kitchen"}])";
  EXPECT_EQ(report.PrinterNamesJson(), expected) << order;
  cups.AddQueue("later");  // read once: a printer added later is not listed
  EXPECT_EQ(report.PrinterNamesJson(), expected);
  EXPECT_EQ(CupsPrinters().names.size(), 3u);
}

TEST_F(PrintTest, NoPrintersPrintsNothingAndSaysWhy) {
  auto start = std::chrono::steady_clock::now();
  report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(engine.LastJobId(), 0);
  EXPECT_EQ(report.PrinterNamesJson(), "[]");
  EXPECT_NE(ErrorLog().find("no printer installed=PrintXiaoShouTable="), std::string::npos)
      << ErrorLog();
  EXPECT_EQ(vars.Find("收银员")->text, "张小明");
}

TEST_F(PrintTest, RejectingQueueIsNoticed) {
  cups.AddQueue("收银台", true);
  cups.Reject("收银台");
  EXPECT_THROW(engine.PrintHtml("<p>x</p>", 58, "收银台", "t"), std::runtime_error);
  report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  std::string log = ErrorLog();
  EXPECT_NE(log.find("收银台"), std::string::npos) << log;
  EXPECT_NE(log.find("=PrintXiaoShouTable="), std::string::npos) << log;
}

// The text of every label in the alert windows that are up.
std::vector<std::string> AlertTexts() {
  std::vector<std::string> out;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (GTK_IS_LABEL(w)) out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* k = kids; k != nullptr; k = k->next) walk(GTK_WIDGET(k->data));
      g_list_free(kids);
    }
  };
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) walk(GTK_WIDGET(l->data));
  }
  g_list_free(tops);
  return out;
}

// A paused queue keeps the job and prints it once resumed: no failure, no error entry, one notice
// to the cashier and a warning entry; the outcome says it waits. The designer's test print says so
// too.
TEST_F(PrintTest, PausedQueueHoldsTheReceiptWithoutAFailure) {
  std::string counter = cups.AddQueue("收银台", true);
  cups.Pause("收银台");
  std::vector<std::string> failed, notices;
  report.onPrintFailed = [&](const std::string& text) { failed.push_back(text); };
  report.onNotice = [&](const std::string& text) { notices.push_back(text); };

  std::optional<PrintOutcome> outcome = report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->state, PrintOutcome::State::Held);
  EXPECT_EQ(outcome->text, "已加入打印队列，打印机暂停");
  EXPECT_TRUE(failed.empty());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("打印机“收银台”已暂停"), std::string::npos) << notices[0];
  EXPECT_EQ(notices[0].find("失败"), std::string::npos) << notices[0];
  EXPECT_EQ(ErrorLog(), "");
  EXPECT_NE(Log(LogType::Warning).find("销售小票已加入打印机“收银台”的打印队列"), std::string::npos)
      << Log(LogType::Warning);
  EXPECT_EQ(JobsOnServer(), 1);

  ReportTemplate html = ReportTemplate::Load(dir / kXiaoShouTemplate);
  ReportDesigner designer(dir / kXiaoShouTemplate, html, vars, report.Items(), engine);
  EXPECT_TRUE(designer.TestPrint());
  EXPECT_NE(designer.Status().find("打印机暂停"), std::string::npos) << designer.Status();

  cups.Resume("收银台");
  EXPECT_NE(Nfkc(cups.WaitPdfText(counter, 30000)).find("张小明"), std::string::npos);
}

// A printer the page names that is not installed: the default prints, each receipt leaves a
// warning naming both, and the cashier is told once for that name, not per receipt.
TEST_F(PrintTest, MissingPageNamedPrinterPrintsOnTheDefaultAndIsToldOnce) {
  std::string front = cups.AddQueue("前台", true);
  std::vector<std::string> notices;
  report.onNotice = [&](const std::string& text) { notices.push_back(text); };
  for (const char* who : {"甲", "乙"}) {
    auto outcome = report.PrintReceipt(std::string(R"({"operate":")") + who + R"("})",
                                       ReceiptKind::Sales, "已删除的打印机");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->state, PrintOutcome::State::Sent);
    EXPECT_EQ(outcome->text, "已发送到打印机“前台”");
    EXPECT_NE(Nfkc(cups.WaitPdfText(front)).find(Nfkc(who)), std::string::npos) << who;
    std::filesystem::remove(front);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("“已删除的打印机”没有安装"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("默认打印机“前台”"), std::string::npos) << notices[0];
  const std::string warnings = Log(LogType::Warning);
  const std::string entry =
      "页面指定的打印机“已删除的打印机”没有安装，销售小票改在默认打印机“前台”上打印";
  size_t entries = 0;
  for (size_t at = warnings.find(entry); at != std::string::npos; at = warnings.find(entry, at + 1))
    ++entries;
  EXPECT_EQ(entries, 2u) << warnings;
  EXPECT_EQ(ErrorLog(), "");
}

// Every way a receipt fails to come out leaves an error entry and an alert that says why in
// Chinese, naming the printer where one was chosen; the page's call returns as before.
TEST_F(PrintTest, FailedReceiptsLeaveAnErrorEntryAndAnAlert) {
  cups.AddQueue("收银台", true);
  cups.AddQueue("吧台");
  cups.Reject("收银台");
  AlertManager alerts(60000);
  report.onPrintFailed = [&](const std::string& text) { alerts.Show("Orvane提示", text); };
  const std::string down = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* printer;
    std::vector<std::string> said;  // in the alert and in the error entry
  };
  const std::vector<Case> cases = {
      {"a queue that refuses jobs", [] {}, "收银台", {"打印机“收银台”拒绝接受打印任务"}},
      {"a missing template",
       [&] { std::filesystem::remove(dir / kXiaoShouTemplate); },
       "吧台",
       {"找不到小票模板 " + (dir / kXiaoShouTemplate), "打印机“吧台”的销售小票未打印"}},
      {"a broken template",
       [&] { test::WriteFile(dir / kXiaoShouTemplate, "<p>{{#销售列表}}{{名称}}</p>"); },
       "吧台",
       {"没有发送到打印机“吧台”", "小票模板 spxiaoshou.rmf 有错误"}},
      {"a stopped CUPS",
       [&] {
         test::WriteFile(dir / kXiaoShouTemplate, "<p>{{收银员}}</p>");
         setenv("CUPS_SERVER", down.c_str(), 1);
         cupsSetServer(nullptr);
       },
       "收银台",
       {"没有可用的打印机", "CUPS 未运行"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const size_t before = alerts.Count();
    const std::string logBefore = ErrorLog();
    const auto outcome = report.PrintReceipt(kSales, ReceiptKind::Sales, c.printer);
    ASSERT_EQ(alerts.Count(), before + 1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->Ok());
    EXPECT_EQ(outcome->text.rfind("打印失败：", 0), 0u) << outcome->text;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // Earlier cases' alerts are still up: this case's is the one that says all of its words.
    int matching = 0;
    for (const std::string& t : AlertTexts()) {
      bool all = t.rfind("打印失败：", 0) == 0;
      for (const std::string& said : c.said) all = all && t.find(said) != std::string::npos;
      matching += all ? 1 : 0;
    }
    EXPECT_EQ(matching, 1);
    const std::string entries = ErrorLog().substr(logBefore.size());
    for (const std::string& said : c.said) {
      EXPECT_NE(entries.find(said), std::string::npos) << said << "\n" << entries;
    }
    EXPECT_NE(entries.find("打印失败："), std::string::npos) << entries;
    EXPECT_NE(entries.find("=PrintXiaoShouTable=\r\n"), std::string::npos) << entries;
  }
}

TEST_F(PrintTest, EightyMillimetreTemplate) {
  std::string counter = cups.AddQueue("wide", true);
  ReportTemplate t = ReportTemplate::Load(dir / kXiaoShouTemplate);
  t.SetPaperWidth(80);
  t.Save(dir / kXiaoShouTemplate);
  report.PrintReceipt(kSales, ReceiptKind::Sales, "");
  ASSERT_NE(Nfkc(cups.WaitPdfText(counter)).find("张小明"), std::string::npos);
  std::smatch m;
  std::string info = cups.PdfInfo(counter);
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x)")));
  EXPECT_NEAR(std::stod(m[1]), 80 * 72 / 25.4, 1.5) << info;
}

TEST_F(PrintTest, DesignerShowsSampleDataAndSavesEdits) {
  std::string kitchen = cups.AddQueue("厨房");
  bool checked = false, printed = false, ran = false;
  std::string firstPreview;
  // The designer is modal: the checks run from a timer inside its loop, then close it.
  struct Body {
    std::string* preview;
    bool* checked;
    bool* printed;
    bool* ran;
    WebReportEngine* engine;
  } body{&firstPreview, &checked, &printed, &ran, &engine};
  guint run = g_timeout_add(
      100,
      +[](gpointer p) -> gboolean {
        auto* b = static_cast<Body*>(p);
        ReportDesigner* d = b->engine->OpenDesigner();
        if (d == nullptr || !gtk_widget_get_visible(d->Window())) return G_SOURCE_CONTINUE;
        *b->ran = true;
        *b->preview = d->PreviewText();
        d->SetText(d->Text() + "<p>新增一行{{收银员}}</p>");
        d->SetPaperWidth(80);
        d->SetPrinter("厨房");
        d->InsertTag("合计");
        *b->printed = d->TestPrint();
        *b->checked = d->Modified() && d->Save() && !d->Modified();
        d->Close();
        return G_SOURCE_REMOVE;
      },
      &body);
  guint watchdog = g_timeout_add_seconds(
      90,
      +[](gpointer e) -> gboolean {
        if (ReportDesigner* d = static_cast<WebReportEngine*>(e)->OpenDesigner())
          d->CloseDiscarding();
        return G_SOURCE_REMOVE;
      },
      &engine);
  report.EditReceiptTemplate(ReceiptKind::Sales);  // modal: returns when the body has closed it
  g_source_remove(watchdog);
  EXPECT_TRUE(checked);
  EXPECT_EQ(engine.OpenDesigner(), nullptr);
  if (!ran) g_source_remove(run);
  EXPECT_TRUE(printed);
  // The test print: the edited template with the sample data, on the chosen printer.
  std::string test = Nfkc(cups.WaitPdfText(kitchen));
  EXPECT_NE(test.find(Nfkc("农夫山泉矿泉水")), std::string::npos) << test;
  EXPECT_NE(test.find(Nfkc("新增一行")), std::string::npos) << test;
  std::string preview = Nfkc(firstPreview);
  for (const char* s :
       {"农夫山泉矿泉水", "康师傅红烧牛肉面", "2.50", "10.00", "12.50", "现金", "销售小票"}) {
    EXPECT_NE(preview.find(Nfkc(s)), std::string::npos) << s << "\n" << preview;
  }

  ReportTemplate saved = ReportTemplate::Load(dir / kXiaoShouTemplate);
  EXPECT_NE(saved.Html().find("<p>新增一行{{收银员}}</p>"), std::string::npos);
  EXPECT_NE(saved.Html().find("{{合计}}"), std::string::npos);
  EXPECT_EQ(saved.PaperWidth(), 80);
  EXPECT_EQ(saved.Printer(), "厨房");

  // Reopened: the edit is there, and the preview shows it.
  ReportDesigner again(dir / kXiaoShouTemplate, saved, vars, report.Items(), engine);
  again.Show();
  EXPECT_EQ(again.Text(), saved.Html());
  EXPECT_NE(again.PreviewText().find("新增一行"), std::string::npos);
}

TEST_F(PrintTest, DesignerOffersToSaveEditsOnClose) {
  // Edit, close, and answer the question with "保存": the edit is in the file.
  guint edit = g_timeout_add(
      50,
      +[](gpointer e) -> gboolean {
        ReportDesigner* d = static_cast<WebReportEngine*>(e)->OpenDesigner();
        if (d == nullptr || !gtk_widget_get_visible(d->Window())) return G_SOURCE_CONTINUE;
        d->SetText(d->Text() + "<p>关闭前未保存</p>");
        d->Close();
        return G_SOURCE_REMOVE;
      },
      &engine);
  guint answer = g_timeout_add(
      50,
      +[](gpointer) -> gboolean {
        GList* all = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* w = all; w != nullptr; w = w->next) {
          if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_YES);
            answered = true;
          }
        }
        g_list_free(all);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      nullptr);
  guint watchdog = g_timeout_add_seconds(
      60,
      +[](gpointer e) -> gboolean {
        if (ReportDesigner* d = static_cast<WebReportEngine*>(e)->OpenDesigner())
          d->CloseDiscarding();
        return G_SOURCE_REMOVE;
      },
      &engine);
  report.EditReceiptTemplate(ReceiptKind::ShiftHandover);
  g_source_remove(watchdog);
  (void)edit;
  (void)answer;
  EXPECT_NE(ReadFile(dir / kJiaoBanTemplate).find("<p>关闭前未保存</p>"), std::string::npos);
}

TEST_F(PrintTest, DesignerCannotOpenAMissingTemplate) {
  std::remove((dir / kJiaoBanTemplate).c_str());
  guint watchdog = g_timeout_add_seconds(
      20,
      +[](gpointer e) -> gboolean {
        if (ReportDesigner* d = static_cast<WebReportEngine*>(e)->OpenDesigner())
          d->CloseDiscarding();
        return G_SOURCE_REMOVE;
      },
      &engine);
  auto start = std::chrono::steady_clock::now();
  report.EditReceiptTemplate(ReceiptKind::ShiftHandover);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  g_source_remove(watchdog);
  EXPECT_FALSE(std::filesystem::exists(dir / kJiaoBanTemplate));
  EXPECT_EQ(vars.Find("下班接班人"), nullptr);  // designing sets no variable
}

// Every job the private cupsd has been given, finished or not.
int JobsOnServer() {
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  cupsFreeJobs(n, jobs);
  return n;
}

using test::RunUntil;

// WebKit's web processes this process has started and that still run.
std::set<pid_t> WebProcesses() {
  std::set<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z' &&
        stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0) {
      out.insert(std::stoi(stat.substr(0, open)));
    }
  }
  return out;
}

// The web processes this process has started that are not in `others` (the test's own).
std::set<pid_t> WebProcessesBesides(const std::set<pid_t>& others) {
  std::set<pid_t> s;
  for (pid_t p : WebProcesses()) {
    if (!others.count(p)) s.insert(p);
  }
  return s;
}

// The start of a report file of the café's old report designer under a template's name.
const char kOldBinaryBytes[] =
    "RMF\x00\x07\x00\x00\x00TRMReport\x02\x00\x00\x00\x10\x00\xCA\xD5\xD2\xF8\xD4\xB1\x00"
    "\x00\x80\x3F\xFF\xFE<b>\x00\x01";
const std::string kOldBinaryTemplate(kOldBinaryBytes, sizeof kOldBinaryBytes - 1);

TEST_F(PrintTest, OldBinaryTemplatePrintsNothingAndTheDesignerSaysWhy) {
  std::string counter = cups.AddQueue("收银台", true);
  test::WriteFile(dir / kXiaoShouTemplate, kOldBinaryTemplate);

  report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  EXPECT_EQ(engine.LastJobId(), 0);
  EXPECT_EQ(JobsOnServer(), 0);
  EXPECT_NE(ErrorLog().find(dir / kXiaoShouTemplate + " 不是 HTML 模板"), std::string::npos)
      << ErrorLog();

  // The designer asked for: a message box instead, answered here.
  std::string shown;
  bool designerOpened = false;
  struct Watch {
    std::string* shown;
    bool* designerOpened;
    WebReportEngine* engine;
  } watch{&shown, &designerOpened, &engine};
  guint answer = g_timeout_add(
      50,
      +[](gpointer p) -> gboolean {
        auto* w = static_cast<Watch*>(p);
        if (ReportDesigner* d = w->engine->OpenDesigner()) {
          *w->designerOpened = true;
          d->CloseDiscarding();
        }
        GList* all = gtk_window_list_toplevels();
        bool answered = false;
        for (GList* it = all; it != nullptr; it = it->next) {
          if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            gchar* text = nullptr;
            g_object_get(it->data, "text", &text, nullptr);
            *w->shown = text ? text : "";
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
            answered = true;
          }
        }
        g_list_free(all);
        return answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &watch);
  auto start = std::chrono::steady_clock::now();
  report.EditReceiptTemplate(ReceiptKind::Sales);  // modal until the box is answered
  if (shown.empty()) g_source_remove(answer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(designerOpened);
  EXPECT_NE(shown.find("不是 HTML 模板"), std::string::npos) << shown;
  EXPECT_EQ(ReadFile(dir / kXiaoShouTemplate), kOldBinaryTemplate);

  // The designer's test print of text that is no HTML template prints nothing either.
  ReportTemplate html = ReportTemplate::Load(test::SourceDir() + "/templates/" + kXiaoShouTemplate);
  ReportDesigner designer(dir / kXiaoShouTemplate, html, vars, report.Items(), engine);
  designer.SetText("收银员 {{收银员}} 合计 {{合计}}");
  EXPECT_FALSE(designer.TestPrint());
  EXPECT_NE(designer.Status().find("不是 HTML 模板"), std::string::npos) << designer.Status();
  EXPECT_EQ(JobsOnServer(), 0);
  EXPECT_EQ(test::ReadText(counter), "");

  // An HTML template in its place prints.
  html.Save(dir / kXiaoShouTemplate);
  report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  EXPECT_NE(Nfkc(cups.WaitPdfText(counter)).find("张小明"), std::string::npos);
  EXPECT_EQ(JobsOnServer(), 1);
}

TEST_F(PrintTest, PreparedRendererPrintsAndARenderKilledIsReplaced) {
  std::string counter = cups.AddQueue("收银台", true);
  std::string after = cups.AddQueue("after");
  std::set<pid_t> others = WebProcesses();
  auto ours = [&] { return WebProcessesBesides(others); };

  // Prepared as the station does once its page has loaded: the web process starts meanwhile.
  report.PrepareFirstReceipt();
  ASSERT_TRUE(RunUntil([&] { return engine.RendererReady(); }, std::chrono::seconds(30)));
  std::set<pid_t> renderer = ours();
  ASSERT_EQ(renderer.size(), 1u);

  // The first receipt is printed by that process: no other starts. The warm-up's own print went
  // to no printer.
  report.PrintReceipt(kSales, ReceiptKind::Sales, "收银台");
  EXPECT_NE(Nfkc(cups.WaitPdfText(counter)).find("张小明"), std::string::npos);
  EXPECT_EQ(ours(), renderer);
  EXPECT_EQ(JobsOnServer(), 1);

  // Killed while idle: noticed, and the next receipt starts another one and prints.
  ASSERT_EQ(kill(*renderer.begin(), SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return !engine.RendererReady(); }, std::chrono::seconds(10)));
  report.PrintReceipt(kShift, ReceiptKind::ShiftHandover, "after");
  EXPECT_NE(Nfkc(cups.WaitPdfText(after)).find("王五"), std::string::npos);
  std::set<pid_t> now = ours();
  EXPECT_EQ(now.size(), 1u);
  EXPECT_EQ(now.count(*renderer.begin()), 0u);
  EXPECT_TRUE(engine.RendererReady());
  EXPECT_NE(Log(LogType::Warning).find("web process crashed"), std::string::npos)
      << Log(LogType::Warning);
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(PrintTest, ReceiptsAreLaidOutInThePagesWebProcessWhileItIsFree) {
  std::string counter = cups.AddQueue("收银台", true);
  std::set<pid_t> others = WebProcesses();
  auto ours = [&] { return WebProcessesBesides(others); };
  test::PageView page;
  page.Load();
  ASSERT_EQ(ours().size(), 1u);
  const pid_t pageProcess = *ours().begin();
  bool tellsHeld = true;
  WebReportEngine shared(dir.Path(), page.Process(tellsHeld), RenderTimeouts{2000, 2000, 5000});
  Receipts sharedReport{&shared, vars, dir.Path()};
  auto printed = [&](const std::string& cashier) {
    std::string request = kSales;
    request.replace(request.find("张小明"), std::string("张小明").size(), cashier);
    sharedReport.PrintReceipt(request, ReceiptKind::Sales, "收银台");
    for (int i = 0; i < 300; ++i, g_usleep(50000))
      if (Nfkc(cups.WaitPdfText(counter)).find(Nfkc(cashier)) != std::string::npos) return true;
    return false;
  };

  sharedReport.PrepareFirstReceipt();
  ASSERT_TRUE(RunUntil([&] { return shared.RendererReady(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(shared.RendererInPageProcess());
  EXPECT_TRUE(printed("张一"));
  EXPECT_EQ(ours().size(), 1u);

  // The page waits on a call: laid out in a process of their own meanwhile, which goes once a
  // receipt is laid out in the page's process again.
  page.Hold();
  ASSERT_NE(page.held, nullptr);
  EXPECT_TRUE(printed("张二"));
  EXPECT_EQ(ours().size(), 2u);
  page.Release();
  EXPECT_TRUE(printed("张三"));
  EXPECT_TRUE(RunUntil([&] { return ours().size() == 1u; }, std::chrono::seconds(10)));
  EXPECT_EQ(Log(LogType::Warning).find("in the page's web process"), std::string::npos);

  // Held by a script of the page's own, which the station does not see: the step times out
  // there, and the receipt is laid out where nothing holds it.
  tellsHeld = false;
  page.Hold();
  EXPECT_TRUE(printed("张四"));
  EXPECT_NE(Log(LogType::Warning).find("in the page's web process"), std::string::npos)
      << Log(LogType::Warning);
  page.Release();

  // The page's process killed, and the renderer's view with it: a receipt before the page is back
  // is laid out in a process of its own, the next after it in the page's new one.
  ASSERT_EQ(kill(pageProcess, SIGKILL), 0);
  ASSERT_TRUE(RunUntil([&] { return page.ended > 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(printed("张五"));
  EXPECT_FALSE(shared.RendererInPageProcess());
  page.Load();
  EXPECT_TRUE(printed("张六"));
  EXPECT_TRUE(shared.RendererInPageProcess());
  EXPECT_TRUE(RunUntil([&] { return ours().size() == 1u; }, std::chrono::seconds(10)));
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(PrintTest, AStepInThePagesProcessGivesWayToThePageAndACrashThereKeepsReceiptsAway) {
  std::set<pid_t> others = WebProcesses();
  auto ours = [&] { return WebProcessesBesides(others); };
  test::PageView page;
  page.Load();
  const pid_t pageProcess = *ours().begin();
  // Receipts that say 慢 take 1.5 s to lay out, in whichever process they are.
  const std::string slowScript =
      "if(document.body.textContent.indexOf('慢')>=0){var t=Date.now();"
      "while(Date.now()-t<1500){}}";
  const std::string slow = "<!DOCTYPE html><html><body><p>慢小票</p></body></html>";
  const std::string quick = "<!DOCTYPE html><html><body><p>小票</p></body></html>";
  const std::string pdf = dir / "receipt.pdf";

  // The page begins to wait on the station while a receipt is laid out in its process: the step
  // gives way at once (a time-out would say it waited its whole time).
  bool saysHeld = false;
  HtmlToPdf held(dir.Path(), RenderTimeouts{20000, 20000, 20000},
                 {[&] { return page.view; }, [] { return uint64_t{1}; }, [&] { return saysHeld; }});
  held.AddStationScript(slowScript);
  held.Render(quick, 58, pdf);
  ASSERT_TRUE(held.InPageProcess());
  g_timeout_add(
      300,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &saysHeld);
  EXPECT_THROW(held.Render(slow, 58, pdf), PageProcessHeld);

  // The page's process killed under a receipt: laid out once more in a process of its own, and
  // the receipts after it keep away from the page's new process for a while.
  HtmlToPdf apart(dir.Path(), RenderTimeouts{10000, 10000, 20000, 2000},
                  page.Process(saysHeld = false));
  apart.AddStationScript(slowScript);
  apart.Render(quick, 58, pdf);
  ASSERT_TRUE(apart.InPageProcess());
  struct Killer {
    pid_t pid;
    bool killed = false;
  } killer{pageProcess};
  g_timeout_add(
      500,
      +[](gpointer p) -> gboolean {
        auto* k = static_cast<Killer*>(p);
        k->killed = kill(k->pid, SIGKILL) == 0;
        return G_SOURCE_REMOVE;
      },
      &killer);
  EXPECT_NO_THROW(apart.Render(slow, 58, pdf));
  EXPECT_TRUE(killer.killed);
  EXPECT_FALSE(apart.InPageProcess());
  EXPECT_NE(Log(LogType::Warning).find("ended under a receipt"), std::string::npos)
      << Log(LogType::Warning);
  page.Load();
  apart.Render(quick, 58, pdf);
  EXPECT_FALSE(apart.InPageProcess());
  g_usleep(2100 * 1000);
  apart.Render(quick, 58, pdf);
  EXPECT_TRUE(apart.InPageProcess());
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(PrintTest, AReceiptKilledInTheMiddleIsLaidOutOnceMore) {
  std::set<pid_t> others = WebProcesses();
  auto ours = [&] { return WebProcessesBesides(others); };
  // Killed in the middle of a receipt (held up here for a while as it loads): laid out once more
  // in a new process, and printed.
  HtmlToPdf renderer(dir.Path());
  renderer.AddStationScript(
      "if(document.body.textContent.indexOf('小票')>=0){var t=Date.now();"
      "while(Date.now()-t<1500){}}");
  const std::string pdf = dir / "killed.pdf";
  // Only the process this receipt starts.
  struct Killer {
    std::function<std::set<pid_t>()> ours;
    std::set<pid_t> before;
    int killed = 0;
  } killer{ours, ours()};
  g_timeout_add(
      500,
      +[](gpointer p) -> gboolean {
        auto* k = static_cast<Killer*>(p);
        for (pid_t pid : k->ours()) {
          if (!k->before.count(pid)) k->killed += kill(pid, SIGKILL) == 0 ? 1 : 0;
        }
        return G_SOURCE_REMOVE;
      },
      &killer);
  std::string failure;
  try {
    renderer.Render("<!DOCTYPE html><html><body><p>小票</p></body></html>", 58, pdf);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_EQ(killer.killed, 1);
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(pdf));
  EXPECT_NE(Log(LogType::Warning).find("web process crashed"), std::string::npos)
      << Log(LogType::Warning);
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(PrintTest, ToolPrintsAndListsPrinters) {
  std::string counter = cups.AddQueue("收银台", true);
  std::string tool = test::BinaryDir() + "/tavro-tool";
  EXPECT_EQ(test::RunCommand(tool + " printers"), "[{\"name\":\"\\u6536\\u94f6\\u53f0\"}]\n");
  std::string out = test::RunCommand(
      tool + " print --kind 1 --printer 收银台 --folder " + test::Quote(dir.Path()), kShift);
  EXPECT_TRUE(std::regex_match(out, std::regex("job [1-9][0-9]*\n"))) << out;
  EXPECT_NE(Nfkc(cups.WaitPdfText(counter)).find("王五"), std::string::npos);

  cups.Reject("收银台");
  std::string err = dir / "err.txt";
  int rc = std::system((tool + " print --kind 0 --folder " + test::Quote(dir.Path()) +
                        " </dev/null 2>" + test::Quote(err) + " >/dev/null")
                           .c_str());
  EXPECT_NE(rc, 0);
  EXPECT_NE(ReadFile(err).find("not a JSON object"), std::string::npos);
  test::WriteFile(dir / "empty.json", "{}");
  rc = std::system((tool + " print --kind 0 --folder " + test::Quote(dir.Path()) + " < " +
                    test::Quote(dir / "empty.json") + " 2>" + test::Quote(err) + " >/dev/null")
                       .c_str());
  EXPECT_NE(rc, 0);
  EXPECT_NE(ReadFile(err).find("收银台"), std::string::npos) << ReadFile(err);
}

}  // namespace
}  // namespace tavro
