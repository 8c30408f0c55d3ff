// Receipt requests → item list and report variables, template filling, printer choice and the
// printer-list text, with a recording engine standing in for WebKit/CUPS (the real engine is
// tested in tests/printing_gui).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "TestSupport.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "printing/Receipts.h"
#include "printing/TemplateText.h"

namespace tavro {
namespace {

using test::TempDir;
using namespace std::string_literals;

// The start of a report file of the café's old report designer under a template's name: a binary
// stream with lengths, flags and code-page strings.
const std::string kOldBinaryTemplate =
    "RMF\x00\x07\x00\x00\x00TRMReport\x02\x00\x00\x00\x10\x00\xCA\xD5\xD2\xF8\xD4\xB1"
    "\x00\x00\x80\x3F\xFF\xFE<b>\x00\x01"s;

// Records what the receipts asked of the engine.
class RecordingEngine : public ReportEngine {
 public:
  // The default, "kitchen", is the second name and not the first, so a test can tell a receipt
  // that fell back to the default from one that fell back to the head of the list. Tests change
  // this set between receipts.
  PrinterSet printers{{"收银台", "kitchen"}, "kitchen"};
  // One call of PrintHtml: the filled page, the paper width in the template's unit and the printer
  // already chosen, not the one the request named.
  struct Job {
    std::string html;
    int width;
    std::string printer;
  };
  std::vector<Job> jobs;
  int designs = 0;
  std::string designedPath;
  std::vector<std::string> designedItems;
  // A copy of the latest request, since the reference passed to Design need not outlive the call.
  // Empty until a designer has been opened.
  std::optional<DesignRequest> designed;
  std::vector<std::string> errorsShown;
  std::vector<std::string> prepared;

  PrinterSet Printers() override { return printers; }
  // Reports each job as queued, so the receipts see a print that succeeded; the last argument is
  // not recorded.
  JobState PrintHtml(const std::string& html, int width, const std::string& printer,
                     const std::string&) override {
    jobs.push_back({html, width, printer});
    return JobState::Queued;
  }
  // Counts the calls but keeps only the latest request: the item names are cleared first, or a
  // second designer's rows would be appended to those of the first.
  void Design(const DesignRequest& request) override {
    ++designs;
    designed = request;
    designedPath = request.path;
    designedItems.clear();
    for (const auto& r : request.sample.items.Rows()) designedItems.push_back(r.name);
  }
  void ShowError(const std::string& message) override { errorsShown.push_back(message); }
  void Prepare(const std::string& html) override { prepared.push_back(html); }
};

// Text that is not a JSON object fails the test here, yet an empty object is returned, so the
// caller runs on without reading an empty optional.
Json Parse(const std::string& text) {
  auto j = JsonParseObject(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json::object());
}

// "<unset>" keeps a variable that was never set apart from one set to empty text; several tests
// depend on that difference.
std::string Var(const ReportVariables& vars, const std::string& name) {
  const ReportVariable* v = vars.Find(name);
  return v ? v->DisplayText() : "<unset>";
}

// Names in table order, headings marked with '#'.
std::vector<std::string> Order(const ReportVariables& vars) {
  std::vector<std::string> out;
  for (const auto& v : vars.Items()) {
    out.push_back(v.kind == ReportVarKind::Category ? "#" + v.name : v.name);
  }
  return out;
}

// A shift request as the counter page sends one, without "jbxiaoshoudayin".
const std::string kShiftRequest =
    R"({"sum_sr_je":3,"sumje_cash":2,"sumje_nocash":0,"sumje_other":1,"beizhu":"",)"
    R"("jbyg_str":"boss","dbyg_str":"boss","shangbantime":"2018-06-08 17:07:48",)"
    R"("endtime":"2018-06-08 17:08:26","jiaobantaitou":"jiaobantitle",)"
    R"("goods_list":[{"goods_name":"百事可乐","shou_price":1,"xiaoshou_num":1,"sumje":1,)"
    R"("kucun":99,"rownum":1}],)"
    R"("account":"boss","loginid":"8f14e45f","token":"c9f0f895fb98ab91","jbpassword":"123456"})";

// gtest builds a new fixture for each test, so variables, items, recorded jobs and the folder
// start empty. A test that needs a template installs it itself; without one a request still fills
// the variables and items but nothing is printed.
class ReceiptsTest : public ::testing::Test {
 protected:
  // A fixed time makes the "时间" variable predictable: tests compare it with LocalTimeText of the
  // same second, which holds in whatever time zone the machine runs.
  void SetUp() override {
    report.SetClock([] { return std::time_t{1700000000}; });
  }
  void InstallTemplate(const char* name, const std::string& html) {
    test::WriteFile(dir / name, html);
  }

  // The order of these members matters: report is built last from the three before it and
  // destroyed first, so the engine, the variables and the folder exist for as long as it does.
  // Tests read the outcome of a request through vars and engine.
  TempDir dir;
  ReportVariables vars;
  RecordingEngine engine;
  Receipts report{&engine, vars, dir.Path()};
};

// The request mixes JSON types on purpose: "sumje" is text and still becomes a Float variable of
// 12.5, while "sumNum" becomes an Integer. The expected order is the one in which names are added
// to an empty table, with the heading "变量" in fourth place.
TEST_F(ReceiptsTest, SalesRequestSetsVariablesInOrder) {
  report.PrintOrOpenDesigner(
      Parse(R"({"operate":"小王","sumje":"12.50","sumNum":2,"ordertype":1,"paytype":2,
               "xiaoshoutaitou":"星空网咖","goods_list":[]})"),
      ReceiptKind::Sales, false, "");
  EXPECT_EQ(Order(vars), (std::vector<std::string>{"订单类型", "支付方式", "合计", "#变量", "时间",
                                                   "收银员", "数量", "抬头"}));
  EXPECT_EQ(Var(vars, "订单类型"), "销售");
  EXPECT_EQ(Var(vars, "支付方式"), "收款码");
  EXPECT_EQ(vars.Find("合计")->kind, ReportVarKind::Float);
  EXPECT_DOUBLE_EQ(vars.Find("合计")->number, 12.5);
  EXPECT_EQ(vars.Find("数量")->kind, ReportVarKind::Integer);
  EXPECT_EQ(Var(vars, "数量"), "2");
  EXPECT_EQ(Var(vars, "收银员"), "小王");
  EXPECT_EQ(Var(vars, "抬头"), "星空网咖");
  EXPECT_EQ(Var(vars, "时间"), LocalTimeText(1700000000));
  // The comparison above would also pass if both sides shared a wrong format; this pins the form
  // itself, as in 2023-11-14 22:13:20.
  EXPECT_TRUE(std::regex_match(Var(vars, "时间"),
                               std::regex(R"(\d{4}-\d\d-\d\d [0-2]\d:[0-5]\d:[0-5]\d)")));
}

// Codes 1 and 2 have names, whether sent as 1, 1.0 or "1". Any other order type gives empty text,
// any other pay type "其他", and an absent code is treated like an unknown one. All cases run on one
// table, so the empty order type of the third also shows that the "退货" of the second was
// overwritten.
TEST_F(ReceiptsTest, SalesOrderAndPayTypes) {
  struct Case {
    const char* json;
    const char* orderType;
    const char* payType;
  } cases[] = {
      {R"({"ordertype":1,"paytype":1})", "销售", "现金"},
      {R"({"ordertype":2,"paytype":2})", "退货", "收款码"},
      {R"({"ordertype":3})", "", "其他"},
      {R"({"ordertype":"2","paytype":"1"})", "退货", "现金"},
      {R"({"ordertype":1.0,"paytype":7})", "销售", "其他"},
      {R"({})", "", "其他"},
  };
  for (const auto& c : cases) {
    report.PrintOrOpenDesigner(Parse(c.json), ReceiptKind::Sales, false, "");
    EXPECT_EQ(Var(vars, "订单类型"), c.orderType) << c.json;
    EXPECT_EQ(Var(vars, "支付方式"), c.payType) << c.json;
    EXPECT_EQ(Var(vars, "收银员"), "") << c.json;
  }
}

TEST_F(ReceiptsTest, KeyReadingRules) {
  // One goods line per case: the way each field type reads its JSON value.
  struct Case {
    // Count: 3.6 rounds to 4, text must be a number as a whole ("5" is 5, "5x" is 0), and
    // 99999999999 stops at the largest int32_t, 2147483647. Price: "-1e1" reads as -10, while
    // "abc" and true give 0. Name: 42 and true turn into their JSON text, null into empty text.
    const char* line;
    int32_t num;
    double price;
    const char* name;
  } cases[] = {
      {R"({"goods_name":"可乐","sellNum":3,"shou_price":2.5})", 3, 2.5, "可乐"},
      {R"({"goods_name":42,"sellNum":3.6,"shou_price":"2.50"})", 4, 2.5, "42"},
      {R"({"goods_name":null,"sellNum":"5","shou_price":"abc"})", 5, 0, ""},
      {R"({"sellNum":"5x","shou_price":true})", 0, 0, ""},
      {R"({"goods_name":true,"sellNum":-2,"shou_price":"-1e1"})", -2, -10, "true"},
      {R"({"sellNum":99999999999})", 2147483647, 0, ""},
  };
  for (const auto& c : cases) {
    report.PrintOrOpenDesigner(Parse(std::string(R"({"goods_list":[)") + c.line + "]}"),
                               ReceiptKind::Sales, false, "");
    // Exactly one row in each round: a request replaces the item list and does not add to the rows
    // of the one before.
    ASSERT_EQ(report.Items().Rows().size(), 1u) << c.line;
    const ItemRow& r = report.Items().Rows()[0];
    EXPECT_EQ(r.num, c.num) << c.line;
    EXPECT_DOUBLE_EQ(r.price, c.price) << c.line;
    EXPECT_EQ(r.name, c.name) << c.line;
    EXPECT_EQ(r.code, "");
  }

  // Shift variables are text: a number keeps its JSON form.
  struct TextCase {
    // The difference to see is between 3.5, written as the number it is, and "3.50", whose
    // trailing zero survives because text is taken over unchanged. A nested value such as [1,2] is
    // written out as JSON, and null becomes empty.
    const char* value;
    const char* text;
  } texts[] = {{"3", "3"}, {"3.5", "3.5"}, {R"("3.50")", "3.50"}, {"null", ""}, {"[1,2]", "[1,2]"}};
  for (const auto& t : texts) {
    report.PrintOrOpenDesigner(Parse(std::string(R"({"sum_sr_je":)") + t.value + "}"),
                               ReceiptKind::ShiftHandover, false, "");
    EXPECT_EQ(Var(vars, "总收入"), t.text) << t.value;
  }
}

TEST_F(ReceiptsTest, ShiftListsGoodsOnlyWhenAsked) {
  struct Case {
    // The flag follows truthiness, not its meaning as a number: the text "0" is not empty and so
    // lists the goods, while the number 0, empty text, null, false and an absent member do not.
    const char* flag;  // the "jbxiaoshoudayin" member, or "" for none
    bool listed;
  } cases[] = {{"", false},
               {R"("jbxiaoshoudayin":false,)", false},
               {R"("jbxiaoshoudayin":true,)", true},
               {R"("jbxiaoshoudayin":"0",)", true},
               {R"("jbxiaoshoudayin":"",)", false},
               {R"("jbxiaoshoudayin":0,)", false},
               {R"("jbxiaoshoudayin":2,)", true},
               {R"("jbxiaoshoudayin":null,)", false}};
  for (const auto& c : cases) {
    // Shift lines use other keys than sales lines: the count is in "xiaoshou_num" and the line
    // total in "sumje", where sales have "sellNum" and "totalPrice". Numbers and numeric text are
    // mixed here, and both must read alike.
    report.PrintOrOpenDesigner(
        Parse(std::string("{") + c.flag +
              R"("goods_list":[{"goods_name":"雪碧","xiaoshou_num":"2","shou_price":"3","sumje":6},
                               {"goods_name":"红牛","xiaoshou_num":1,"shou_price":6.5,"sumje":"6.5"}]})"),
        ReceiptKind::ShiftHandover, false, "");
    ASSERT_EQ(report.Items().Rows().size(), c.listed ? 2u : 0u) << c.flag;
    if (c.listed) {
      const auto& r = report.Items().Rows();
      EXPECT_EQ(r[0].name, "雪碧");
      EXPECT_EQ(r[0].num, 2);
      EXPECT_DOUBLE_EQ(r[0].price, 3);
      EXPECT_DOUBLE_EQ(r[0].total, 6);
      EXPECT_EQ(r[1].name, "红牛");
      EXPECT_DOUBLE_EQ(r[1].total, 6.5);
    }
  }
}

// On an empty table the header "抬头" comes last, after the shift's own names. The next test shows
// that this position is not fixed: a name that exists already keeps its place.
TEST_F(ReceiptsTest, ShiftVariablesInOrderWithHeaderLast) {
  report.PrintOrOpenDesigner(Parse(kShiftRequest), ReceiptKind::ShiftHandover, false, "");
  EXPECT_EQ(Order(vars), (std::vector<std::string>{"#变量", "当班接班班时间", "当班交班班时间",
                                                   "备注", "下班接班人", "当班交班人", "总收入",
                                                   "现金收入", "非现金收入", "其他收入", "抬头"}));
  EXPECT_EQ(Var(vars, "当班接班班时间"), "2018-06-08 17:07:48");
  EXPECT_EQ(Var(vars, "当班交班班时间"), "2018-06-08 17:08:26");
  EXPECT_EQ(Var(vars, "下班接班人"), "boss");
  EXPECT_EQ(Var(vars, "总收入"), "3");
  EXPECT_EQ(Var(vars, "非现金收入"), "0");
  EXPECT_EQ(Var(vars, "抬头"), "jiaobantitle");
  EXPECT_TRUE(report.Items().Rows().empty());  // the request has no "jbxiaoshoudayin"
}

// Both kinds write into one variable table that is not cleared between receipts. A name set again
// changes its value in place, and names the current kind does not set keep their old values, so a
// template can see data of an earlier receipt of the other kind.
TEST_F(ReceiptsTest, VariablesCarryOverBetweenKinds) {
  report.PrintOrOpenDesigner(Parse(R"({"operate":"甲","sumje":5,"sumNum":1,"ordertype":2,
                                      "paytype":1,"xiaoshoutaitou":"A店"})"),
                             ReceiptKind::Sales, false, "");
  report.PrintOrOpenDesigner(Parse(R"({"dbyg_str":"乙","jiaobantaitou":"交班头",
                                      "jbxiaoshoudayin":true,"goods_list":[{"goods_name":"x"}]})"),
                             ReceiptKind::ShiftHandover, false, "");
  // The shift receipt still sees the sales values, and replaced the header in place.
  EXPECT_EQ(Var(vars, "收银员"), "甲");
  EXPECT_EQ(Var(vars, "订单类型"), "退货");
  EXPECT_EQ(Var(vars, "合计"), "5");
  EXPECT_EQ(Var(vars, "抬头"), "交班头");
  // The sales receipt put "抬头" at the end of its eight entries; the shift's names were added
  // behind it, which leaves "其他收入" as the last.
  std::vector<std::string> afterShift = Order(vars);
  EXPECT_EQ(afterShift.back(), "其他收入");  // "抬头" kept its place from the sales receipt

  // A request without "xiaoshoutaitou" sets the header to empty text, so the shift's header does
  // not linger, and one without "goods_list" empties the item list.
  report.PrintOrOpenDesigner(Parse(R"({"operate":"丙"})"), ReceiptKind::Sales, false, "");
  EXPECT_EQ(Var(vars, "当班交班人"), "乙");  // shift values stay through later sales receipts
  EXPECT_EQ(Var(vars, "收银员"), "丙");
  EXPECT_EQ(Var(vars, "抬头"), "");
  EXPECT_EQ(Order(vars), afterShift);  // no name moved, none added twice
  EXPECT_TRUE(report.Items().Rows().empty());
}

// The limit is counted in bytes of the code page, two for a Chinese character, and not in the
// UTF-8 the strings are held in. Ten such characters fill the 20 bytes, though they take 30 in
// UTF-8. With "abc" in front, eight make 3 + 16 = 19, and a ninth would need 21, so it is dropped
// whole.
TEST(ItemListTest, NamesCutToTwentyCodePageBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"康师傅红烧牛肉面", "康师傅红烧牛肉面"},
      {"一二三四五六七八九十壹", "一二三四五六七八九十"},  // 22 bytes → 10 characters
      {"abc一二三四五六七八九", "abc一二三四五六七八"},    // never half a character
      {"12345678901234567890123", "12345678901234567890"},
      {"a😀b一二三四五六七八九", "a😀b一二三四五六七八"},  // 😀 counts as its one "?" byte
      {"", ""},
  };
  for (const auto& c : cases) {
    ItemList list;
    // The same text goes in as name and as code, which shows that both fields are cut by the same
    // rule.
    list.Append({c.in, 1, 1, 1, c.in});
    EXPECT_EQ(list.Rows()[0].name, c.out) << c.in;
    EXPECT_EQ(list.Rows()[0].code, c.out) << c.in;
  }
}

// The folder holds no template at all. The request is still read into the variables, so "收银员" is
// set, although nothing reaches the engine; asking for the designer touches neither the engine nor
// the variables.
TEST_F(ReceiptsTest, MissingTemplateSetsDataButPrintsAndDesignsNothing) {
  report.PrintReceipt(R"({"operate":"甲","goods_list":[{"goods_name":"可乐"}]})",
                      ReceiptKind::Sales, "收银台");
  report.EditReceiptTemplate(ReceiptKind::ShiftHandover);
  EXPECT_TRUE(engine.jobs.empty());
  EXPECT_EQ(engine.designs, 0);
  EXPECT_EQ(Var(vars, "收银员"), "甲");
  EXPECT_EQ(Var(vars, "下班接班人"), "<unset>");  // designing sets no variable
}

TEST_F(ReceiptsTest, NotJsonDoesNothing) {
  // With a usable template in place, an empty job list can only come from the text being refused.
  // The last two texts are valid JSON, but neither is an object, and the variables too must stay
  // untouched.
  InstallTemplate(kXiaoShouTemplate, "{{收银员}}");
  for (const char* text : {"", "{", "not json", "[1,2]", R"("text")"}) {
    report.PrintReceipt(text, ReceiptKind::Sales, "");
  }
  EXPECT_TRUE(engine.jobs.empty());
  EXPECT_TRUE(vars.Items().empty());
}

TEST_F(ReceiptsTest, PrintsFilledTemplateOnChosenPrinter) {
  // Inside the "销售列表" section a name refers to the current row first: {{数量}} prints 2 and 1 there
  // but 3, the receipt's own count, outside it. "两位小数" formats what it encloses, so 2.5 prints as
  // 2.50, while the bare {{合价}} prints 5 and 7.5 as they are. The section "销售" names nothing that
  // is set and prints nothing.
  ReportTemplate tpl(
      "<html><head></head><body>{{抬头}}|{{收银员}}|{{#销售列表}}[{{名称}} {{数量}} "
      "{{#两位小数}}{{单价}}{{/两位小数}} {{合价}}]{{/销售列表}}{{#销售}}never{{/销售}}|"
      "{{#两位小数}}{{合计}}{{/两位小数}}|{{数量}}</body></html>");
  tpl.SetPrinter("收银台");
  tpl.SetPaperWidth(80);
  // Printer and paper width are saved within the template file, so the receipt below has to read
  // both back from disk.
  tpl.Save(dir / kXiaoShouTemplate);

  report.PrintReceipt(R"({"operate":"<b>王</b>","sumje":12.5,"sumNum":3,"xiaoshoutaitou":"网咖",
      "goods_list":[{"goods_name":"可乐","sellNum":2,"shou_price":"2.5","totalPrice":5},
                    {"goods_name":"面","sellNum":1,"shou_price":7.5,"totalPrice":"7.5"}]})",
                      ReceiptKind::Sales, "");
  ASSERT_EQ(engine.jobs.size(), 1u);
  EXPECT_EQ(engine.jobs[0].printer, "收银台");  // empty name: the template's printer
  EXPECT_EQ(engine.jobs[0].width, 80);
  EXPECT_NE(engine.jobs[0].html.find(
                "网咖|&lt;b&gt;王&lt;/b&gt;|[可乐 2 2.50 5][面 1 7.50 7.5]|12.50|3</body>"),
            std::string::npos)
      << engine.jobs[0].html;

  // Four requests, three jobs, with the printer set shrinking on the way. An installed name is
  // used as it is; an unknown one goes to the default "kitchen", not to the template's own "收银台";
  // without a default it goes to the first name; with no printer at all nothing is printed.
  // Together with the job above that makes four.
  report.PrintReceipt("{}", ReceiptKind::Sales, "kitchen");
  report.PrintReceipt("{}", ReceiptKind::Sales, "no such printer");
  engine.printers.defaultName.clear();
  report.PrintReceipt("{}", ReceiptKind::Sales, "no such printer");
  engine.printers.names.clear();
  report.PrintReceipt("{}", ReceiptKind::Sales, "kitchen");
  ASSERT_EQ(engine.jobs.size(), 4u);
  EXPECT_EQ(engine.jobs[1].printer, "kitchen");
  EXPECT_EQ(engine.jobs[2].printer, "kitchen");  // the default
  EXPECT_EQ(engine.jobs[3].printer, "收银台");   // no default: the first printer
}

// The section is never closed, so the template cannot be filled. The error must stay inside
// PrintReceipt, and the variables are already set by then.
TEST_F(ReceiptsTest, BadTemplatePrintsNothingAndGoesOn) {
  InstallTemplate(kXiaoShouTemplate, "{{#销售列表}}unclosed");
  report.PrintReceipt(R"({"operate":"甲"})", ReceiptKind::Sales, "");
  EXPECT_TRUE(engine.jobs.empty());
  EXPECT_EQ(Var(vars, "收银员"), "甲");
}

// A designer request carries a made-up sample, the last real receipt of its kind if there was one,
// and the default template to return to. All of it is separate from the live variables and items,
// which must look the same before and after.
TEST_F(ReceiptsTest, DesignerGetsTemplateSampleAndLastReceiptButLeavesTheVariables) {
  InstallTemplate(kXiaoShouTemplate, "<p>{{收银员}}</p>");
  report.EditReceiptTemplate(ReceiptKind::Sales);
  ASSERT_EQ(engine.designs, 1);
  ASSERT_TRUE(engine.designed.has_value());
  EXPECT_EQ(engine.designedPath, dir / kXiaoShouTemplate);
  EXPECT_EQ(engine.designed->kind, ReceiptKind::Sales);
  EXPECT_EQ(engine.designed->tpl.Html(), "<p>{{收银员}}</p>");
  EXPECT_EQ(engine.designedItems, (std::vector<std::string>{"农夫山泉矿泉水", "康师傅红烧牛肉面"}));
  EXPECT_EQ(Var(engine.designed->sample.vars, "收银员"), "小王");
  EXPECT_EQ(Var(engine.designed->sample.vars, "时间"), LocalTimeText(1700000000));
  // No receipt has been requested in this run of the station, so there is only the sample to show.
  EXPECT_FALSE(engine.designed->last.has_value());
  EXPECT_EQ(engine.designed->defaultHtml,
            test::ReadFile(test::SourceDir() + "/templates/" + kXiaoShouTemplate));
  EXPECT_TRUE(vars.Items().empty());  // the receipts' own variables are not the designer's
  EXPECT_TRUE(engine.jobs.empty());

  // After a real receipt of each kind, each kind's designer also gets its last one.
  report.PrintReceipt(R"({"operate":"甲","goods_list":[{"goods_name":"可乐"}]})",
                      ReceiptKind::Sales, "");
  // No shift template is installed yet, so this receipt is not printed, and still it is remembered
  // as the last of its kind. The flag of 1 is what puts its goods line in the item list.
  report.PrintReceipt(R"({"dbyg_str":"乙","jbxiaoshoudayin":1,"goods_list":[{"goods_name":"面"}]})",
                      ReceiptKind::ShiftHandover, "");
  InstallTemplate(kJiaoBanTemplate, "<p>{{当班交班人}}</p>");
  for (ReceiptKind kind : {ReceiptKind::Sales, ReceiptKind::ShiftHandover}) {
    report.EditReceiptTemplate(kind);
    ASSERT_TRUE(engine.designed->last.has_value()) << NumberOf(kind);
    const ReceiptData& last = *engine.designed->last;
    ASSERT_EQ(last.items.Rows().size(), 1u);
    EXPECT_EQ(last.items.Rows()[0].name, kind == ReceiptKind::Sales ? "可乐" : "面");
    EXPECT_EQ(Var(last.vars, "收银员"), "甲");
    // Each kind's last receipt is a snapshot taken at its own request. The sales one was taken
    // before any shift variable existed, hence "<unset>", and must not pick up "乙" afterwards; the
    // shift one also holds "甲", carried over in the shared table.
    EXPECT_EQ(Var(last.vars, "当班交班人"), kind == ReceiptKind::Sales ? "<unset>" : "乙");
    EXPECT_EQ(Var(engine.designed->sample.vars, "当班交班人"), "王五");
  }
  // Designing changed nothing that later receipts see.
  EXPECT_EQ(Var(vars, "当班交班人"), "乙");
  EXPECT_EQ(report.Items().Rows().size(), 1u);
  EXPECT_EQ(report.Items().Rows()[0].name, "面");
}

// The order of choice: a requested name if installed; with an empty request the template's printer
// if installed; then the default if installed; then the first in the list. A requested name that
// is not installed skips the template's printer, as the second case shows: "a" leads to the
// default "A", not to "前台打印机".
TEST(PrinterChoiceTest, Rules) {
  PrinterSet two{{"A", "前台打印机"}, "A"};
  struct Case {
    PrinterSet set;
    const char* requested;
    const char* tpl;
    const char* chosen;  // nullptr: nothing printed
  } cases[] = {
      {two, "前台打印机", "A", "前台打印机"},
      {two, "a", "前台打印机", "A"},  // exact names only
      {two, "", "前台打印机", "前台打印机"},
      {two, "", "", "A"},
      {two, "", "gone", "A"},
      {{{"A", "B"}, ""}, "", "", "A"},
      {{{"A", "B"}, "old"}, "C", "", "A"},
      {{{}, "A"}, "A", "A", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ChoosePrinter(c.set, c.requested, c.tpl);
    if (c.chosen == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.requested;
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.chosen) << c.requested << "/" << c.tpl;
    }
  }
}

TEST(PrinterChoiceTest, PrintNamesText) {
  struct Case {
    std::vector<std::string> names;
    const char* text;
  } cases[] = {
      {{}, "[]"},
      {{"HP_LaserJet"}, R"([{"name":"HP_LaserJet"}])"},
      {{"收银台"}, R"([{"name":"\u6536\u94f6\u53f0"}])"},
      {{"a/b", "q\"\\", "t\tn\nr\r"}, R"([{"name":"a\/b"},{"name":"q\"\\"},{"name":"t\tn\nr\r"}])"},
      {{"\x01\x1f\x7f", "é😀"}, R"([{"name":"\u0001\u001f\u007f"},{"name":"\u00e9\ud83d\ude00"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrintNamesText(c.names), c.text);
}

TEST_F(ReceiptsTest, PrinterListReadOnceAndKept) {
  EXPECT_EQ(report.PrinterNamesJson(), R"([{"name":"\u6536\u94f6\u53f0"},{"name":"kitchen"}])");
  // A printer added after the first call does not appear in the text for as long as this Receipts
  // object lives. Choosing a printer for a receipt does not work from such a fixed list: the
  // printing test above changes the set between receipts and sees the effect.
  engine.printers.names.push_back("new");
  EXPECT_EQ(report.PrinterNamesJson(), R"([{"name":"\u6536\u94f6\u53f0"},{"name":"kitchen"}])");
  // Without an engine there is no one to ask, and the result is an empty list rather than an
  // error.
  Receipts noEngine(nullptr, vars, dir.Path());
  EXPECT_EQ(noEngine.PrinterNamesJson(), "[]");
}

// Both settings live in meta elements of the head, which makes them part of the HTML: saving and
// loading keeps them without a second file. A template that has neither answers with an empty
// printer name and a width of 58.
TEST(ReportTemplateTest, PrinterAndPaperWidthStoredInHead) {
  ReportTemplate t("<!DOCTYPE html>\n<html><head><title>x</title></head><body>b</body></html>");
  EXPECT_EQ(t.Printer(), "");
  EXPECT_EQ(t.PaperWidth(), 58);
  // A name with quotes, an ampersand and angle brackets would end the attribute early if it were
  // written unescaped, and the replacement below would then no longer find the whole element.
  t.SetPrinter(R"(前台 "1" & <2>)");
  t.SetPaperWidth(80);
  t.SetPrinter("后台&");  // replaces, does not add
  EXPECT_EQ(t.Printer(), "后台&");
  EXPECT_EQ(t.PaperWidth(), 80);
  EXPECT_NE(t.Html().find(R"(<html><head>)"), std::string::npos);
  EXPECT_NE(t.Html().find(R"(<meta name="tavro-printer" content="后台&amp;">)"), std::string::npos);
  EXPECT_NE(t.Html().find("<title>x</title></head><body>b</body></html>"), std::string::npos);
  t.SetPaperWidth(66);  // only 58 and 80 are roll widths
  EXPECT_EQ(t.PaperWidth(), 58);

  TempDir dir;
  t.Save(dir / "t.rmf");
  EXPECT_EQ(ReportTemplate::Load(dir / "t.rmf").Html(), t.Html());
  EXPECT_THROW(ReportTemplate::Load(dir / "missing.rmf"), std::runtime_error);
}

TEST_F(ReceiptsTest, DefaultTemplatesShowTheReceipts) {
  // Takes the templates shipped in the source tree, not the test's folder, and fills them
  // directly. The requests below therefore serve only to set variables and items; no job is
  // involved.
  auto fill = [&](const char* name) {
    return ReportTemplate::Load(test::SourceDir() + "/templates/" + name)
        .Fill(vars, report.Items());
  };
  report.PrintOrOpenDesigner(Parse(R"({"operate":"小王","xiaoshoutaitou":"星空网咖","ordertype":1,
      "paytype":2,"sumje":"12.5","sumNum":2,"goods_list":[{"goods_name":"可乐","sellNum":2,
      "shou_price":"2.5","totalPrice":5},{"goods_name":"泡面","sellNum":1,"shou_price":7.5,
      "totalPrice":7.5}]})"),
                             ReceiptKind::Sales, false, "");
  std::string sales = fill(kXiaoShouTemplate);
  const std::string time = LocalTimeText(1700000000);
  for (const char* s : {"星空网咖", "销售小票", "收银员：小王", "可乐", "泡面", "2.50", "7.50",
                        "￥12.50", "收款码", time.c_str()}) {
    EXPECT_NE(sales.find(s), std::string::npos) << s;
  }
  EXPECT_EQ(
      ReportTemplate::Load(test::SourceDir() + "/templates/" + kXiaoShouTemplate).PaperWidth(), 58);

  report.PrintOrOpenDesigner(Parse(kShiftRequest), ReceiptKind::ShiftHandover, false, "");
  std::string shift = fill(kJiaoBanTemplate);
  // The request sends 3, 2, 0 and 1, which are held as text; the template's two-decimal sections
  // must still turn them into amounts, zero included.
  for (const char* s : {"jiaobantitle", "交班人：boss", "2018-06-08 17:07:48",
                        "2018-06-08 17:08:26", "￥3.00", "2.00", "0.00", "1.00"}) {
    EXPECT_NE(shift.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

TEST(TemplateTextTest, WhatCountsAsAnHtmlTemplate) {
  const std::string gbk = Utf8ToNarrow("<div>收银员：{{收银员}}</div>");
  // Guards the code-page case below: had the conversion left the bytes as they were, that case
  // would only repeat the UTF-8 one and prove nothing.
  ASSERT_NE(gbk, "<div>收银员：{{收银员}}</div>");
  // A file passes when its bytes decode as UTF-8 or as the code page, hold no control characters
  // other than ordinary white space, and contain at least one complete tag of a real HTML element.
  // The UTF-8 mark is removed from the result. A marked file must be valid UTF-8; it gets no
  // second try as code-page text.
  struct Case {
    std::string bytes;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"<p>{{收银员}}</p>", "<p>{{收银员}}</p>"},
      {"\xEF\xBB\xBF<!DOCTYPE html>\r\n<title>t</title>", "<!DOCTYPE html>\r\n<title>t</title>"},
      {"<TABLE border=1>\f\t</TABLE>", "<TABLE border=1>\f\t</TABLE>"},
      {"小票<br/>", "小票<br/>"},
      {gbk, "<div>收银员：{{收银员}}</div>"},  // the code page's text, as UTF-8
      {kOldBinaryTemplate, nullptr},
      {"\x01\x02<p>x</p>", nullptr},                    // control characters
      {std::string("<\0p\0>\0x\0", 8), nullptr},        // UTF-16 without a mark
      {"\xFF\xFE<\0p\0>\0"s, nullptr},                  // UTF-16 with one
      {"\xEF\xBB\xBF<p>\xC4\xE3</p>", nullptr},         // marked UTF-8 that is not
      {"<p>\x81\x20</p>", nullptr},                     // neither UTF-8 nor the code page
      {"{{收银员}} 合计 {{合计}}", nullptr},            // no markup
      {"a < b, c<d, <收银员>, <report>, <p", nullptr},  // no HTML element
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got = HtmlTemplateText(c.bytes);
    if (c.text == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.bytes;
    } else {
      EXPECT_EQ(got.value_or("<refused>"), c.text);
      EXPECT_TRUE(IsHtmlTemplate(*got));
    }
  }
}

// Receipts with the station's log written to the test's folder.
class LoggedReceiptsTest : public ReceiptsTest {
 protected:
  std::string ErrorLog() { return test::TodaysLog(LogType::Error); }

  // Being a member of the derived class, this is set up after the base's dir, in which its folder
  // lies, and is undone before that folder goes away.
  test::ScopedLogFolder logFolder{dir / "log/"};
};

class OldTemplateTest : public LoggedReceiptsTest {};

// The two ways in differ in whom they tell. A print asked for by the page only writes an error
// entry; a designer asked for by a person also shows the message. Both leave the file alone, and
// the variables are set even though the receipt is not printed.
TEST_F(OldTemplateTest, OldBinaryTemplateIsRefusedWithAMessage) {
  InstallTemplate(kXiaoShouTemplate, kOldBinaryTemplate);
  InstallTemplate(kJiaoBanTemplate, kOldBinaryTemplate);

  // The page's print: nothing printed, nobody to show it to, an error entry.
  report.PrintReceipt(R"({"operate":"甲"})", ReceiptKind::Sales, "收银台");
  EXPECT_TRUE(engine.jobs.empty());
  EXPECT_TRUE(engine.errorsShown.empty());
  EXPECT_EQ(Var(vars, "收银员"), "甲");
  std::string log = ErrorLog();
  EXPECT_NE(log.find(dir / kXiaoShouTemplate + " 不是 HTML 模板"), std::string::npos) << log;
  EXPECT_NE(log.find("小票未打印=PrintXiaoShouTable="), std::string::npos) << log;

  // The designer asked for: it does not open on the file, and says why.
  report.EditReceiptTemplate(ReceiptKind::ShiftHandover);
  EXPECT_EQ(engine.designs, 0);
  ASSERT_EQ(engine.errorsShown.size(), 1u);
  EXPECT_NE(engine.errorsShown[0].find(dir / kJiaoBanTemplate + " 不是 HTML 模板"),
            std::string::npos)
      << engine.errorsShown[0];
  EXPECT_NE(engine.errorsShown[0].find("无法编辑"), std::string::npos);
  EXPECT_NE(ErrorLog().find("未打开设计器=PrintXiaoShouTable="), std::string::npos);
  EXPECT_EQ(test::ReadFile(dir / kJiaoBanTemplate), kOldBinaryTemplate);  // left as it was

  // A code-page template is a template: it prints as the text it holds.
  InstallTemplate(kXiaoShouTemplate, Utf8ToNarrow("<p>收银员：{{收银员}}</p>"));
  // The same Receipts object refused this template name a moment ago: the file is read again for
  // each receipt, so a replaced template takes effect at once.
  report.PrintReceipt(R"({"operate":"乙"})", ReceiptKind::Sales, "收银台");
  ASSERT_EQ(engine.jobs.size(), 1u);
  EXPECT_EQ(engine.jobs[0].html, "<p>收银员：乙</p>");
}

// Preparing hands the engine the sales template filled with no data: {{收银员}} vanishes, while the
// fixed text "票" and the font stay. If the template is absent or unusable, the engine gets an
// empty page instead. None of the three calls prints or writes an error entry.
TEST_F(OldTemplateTest, FirstReceiptIsPreparedFromTheSalesTemplate) {
  report.PrepareFirstReceipt();  // no template: the renderer all the same
  InstallTemplate(kXiaoShouTemplate, kOldBinaryTemplate);
  report.PrepareFirstReceipt();  // unusable: the same, and told only when a receipt is asked for
  InstallTemplate(kXiaoShouTemplate, "<p style=\"font-family:X\">{{收银员}}票</p>");
  report.PrepareFirstReceipt();
  EXPECT_EQ(engine.prepared,
            (std::vector<std::string>{"", "", "<p style=\"font-family:X\">票</p>"}));
  EXPECT_TRUE(engine.jobs.empty());
  EXPECT_EQ(ErrorLog(), "");
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// A request of kind `lx` with `rows` goods lines, each named after its number.
std::string RequestWithRows(ReceiptKind lx, size_t rows) {
  std::string list;
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) list += ',';
    list += lx == ReceiptKind::Sales ? R"({"goods_name":"货)" + std::to_string(i) +
                                           R"(","sellNum":1,"shou_price":1,"totalPrice":1})"
                                     : R"({"goods_name":"货)" + std::to_string(i) +
                                           R"(","xiaoshou_num":1,"shou_price":1,"sumje":1})";
  }
  return R"({"jbxiaoshoudayin":true,"goods_list":[)" + list + "]}";
}

// The search moves on by one character and not by the length of the part, so overlapping matches
// count as well: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A page may name any number of printers that are not installed: each is told to the cashier once,
// up to the bound; past it none is, and the log says so once. Every receipt still prints.
TEST_F(LoggedReceiptsTest, MissingPrintersAreToldOnceEachUpToTheBound) {
  InstallTemplate(kXiaoShouTemplate, "<p>{{收银员}}</p>");
  std::vector<std::string> told;
  report.onNotice = [&](const std::string& text) { told.push_back(text); };
  // Three names more than the bound, and all of them asked for twice: the first round runs past
  // the bound, the second shows that names already told are not told again and that those left
  // untold stay so.
  const size_t names = kMaxMissingPrintersTold + 3;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < names; ++i) {
      report.PrintReceipt("{}", ReceiptKind::Sales, "gone-" + std::to_string(i));
    }
  }
  EXPECT_EQ(engine.jobs.size(), 2 * names);
  for (const auto& job : engine.jobs) EXPECT_EQ(job.printer, "kitchen");  // the default
  ASSERT_EQ(told.size(), kMaxMissingPrintersTold);
  EXPECT_NE(told[0].find("“gone-0”"), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("“kitchen”"), std::string::npos) << told[0];
  const std::string warnings = test::TodaysLog(LogType::Warning);
  EXPECT_EQ(Count(warnings, "其余不再提示"), 1u);
  // The warning entry is not limited as the notice is: the log gets one for each receipt sent to
  // another printer than asked for, in both rounds.
  EXPECT_EQ(Count(warnings, "没有安装"), 2 * names);
  EXPECT_EQ(ErrorLog(), "");
}

TEST_F(LoggedReceiptsTest, LongReceiptsAreCutWithALineSayingSoAndOneErrorEntry) {
  const std::string tpl =
      "<html><body>{{#销售列表}}<p>{{名称}}|{{数量}}|"
      "{{#两位小数}}{{单价}}{{/两位小数}}</p>{{/销售列表}}<p>END</p></body></html>";
  InstallTemplate(kXiaoShouTemplate, tpl);
  InstallTemplate(kJiaoBanTemplate, tpl);
  // The row counts sit on both sides of the limit: none, exactly the limit (nothing cut), one more
  // (a single line left out), and far beyond it.
  struct Case {
    size_t rows;
    size_t leftOut;
  } cases[] = {
      {0, 0}, {kMaxReceiptRows, 0}, {kMaxReceiptRows + 1, 1}, {20000, 20000 - kMaxReceiptRows}};
  // The log grows through all cases of both kinds, so its count is compared with a running total.
  // Each kind has two cases that are cut, which makes four entries at the end; a cut receipt adds
  // one entry however many rows it loses.
  size_t cutSoFar = 0;
  for (ReceiptKind lx : {ReceiptKind::Sales, ReceiptKind::ShiftHandover}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("kind " + std::to_string(NumberOf(lx)) + ", " + std::to_string(c.rows) +
                   " rows");
      // Leaves only this case's job, so that jobs[0] below is the receipt just printed.
      engine.jobs.clear();
      report.PrintReceipt(RequestWithRows(lx, c.rows), lx, "收银台");
      ASSERT_EQ(engine.jobs.size(), 1u);
      const std::string& html = engine.jobs[0].html;
      // The item list keeps every line; the receipt shows the first ones, then the note in the
      // rows' own place with empty fields, then the rest of the template.
      EXPECT_EQ(report.Items().Rows().size(), c.rows);
      const size_t shown = c.rows - c.leftOut;
      // Counts only goods lines: their names begin with 货, the note's text does not.
      EXPECT_EQ(Count(html, "<p>货"), shown);
      if (shown > 0) {
        EXPECT_NE(html.find("<p>货" + std::to_string(shown - 1) + "|1|1.00</p>"),
                  std::string::npos);
      }
      // The note is filled in as one more row whose name is the message and whose count and price
      // are empty, hence the two bare separators. Standing directly before END, it proves that
      // nothing follows it in the list. When no row was left out, it must not appear at all.
      const std::string note = "<p>" + RowsLeftOutText(c.leftOut) + "||</p><p>END</p>";
      EXPECT_EQ(html.find(note) != std::string::npos, c.leftOut > 0)
          << html.substr(html.size() - 200);
      EXPECT_NE(html.find("<p>END</p>"), std::string::npos);
      if (c.leftOut > 0) ++cutSoFar;
      EXPECT_EQ(Count(ErrorLog(), "行未打印"), cutSoFar);
    }
  }
  EXPECT_EQ(RowsLeftOutText(19700), "……以下 19700 行未打印（小票过长）");
}

}  // namespace
}  // namespace tavro
