// What the template designer stands on without a display: the sample receipts, template problems
// with their place, and the default templates built into the program.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "printing/DefaultTemplates.h"
#include "printing/ReceiptSample.h"
#include "printing/Receipts.h"
#include "printing/ReportTemplate.h"
#include "printing/TemplateCheck.h"

namespace tavro {
namespace {

// The variables each receipt kind fills, as the page developer's reference lists them.
const std::vector<std::string> kSalesVariables = {"订单类型", "支付方式", "合计", "时间",
                                                  "收银员",   "数量",     "抬头"};
// Order counts in both lists: the sample test compares them, entry by entry, with the head of the
// sample's own variable list, so moving a name here fails that test even when its value is filled.
const std::vector<std::string> kShiftVariables = {
    "当班接班班时间", "当班交班班时间", "备注",       "下班接班人", "当班交班人",
    "总收入",         "现金收入",       "非现金收入", "其他收入",   "抬头"};

// Takes calendar numbers as people write them, in local time. std::tm counts years from 1900 and
// months from 0, so 2026 and 12 are stored as 126 and 11.
std::time_t LocalMoment(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value makes mktime work out whether daylight saving applies. The zero left by the
  // initializer would claim standard time and could shift the result by an hour in summer.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Reads the template from the source tree, not from the copy built into the program, so the two
// can be compared.
std::string DefaultFromSource(const char* name) {
  return test::ReadFile(test::SourceDir() + "/templates/" + name);
}

TEST(ReceiptSampleTest, FillsEveryVariableOfBothKindsWithTodaysDates) {
  std::time_t now = LocalMoment(2026, 12, 13, 15, 30);
  for (ReceiptKind kind : {ReceiptKind::Sales, ReceiptKind::ShiftHandover}) {
    ReceiptData data = SampleReceiptData(kind, now);
    // Both lists are looked up for both kinds: a sales sample must also fill the shift variables,
    // and the other way round.
    for (const auto* names : {&kSalesVariables, &kShiftVariables}) {
      for (const auto& name : *names) {
        const ReportVariable* v = data.vars.Find(name);
        // Has to be fatal, since the next lines dereference v.
        ASSERT_NE(v, nullptr) << NumberOf(kind) << " " << name;
        EXPECT_NE(v->DisplayText(), "") << NumberOf(kind) << " " << name;
        // What a template shows for it is filled too.
        std::string shown = ReportTemplate("<p>[{{" + name + "}}]</p>").Fill(data.vars, data.items);
        // The brackets make an empty result recognizable: a name that fills to nothing leaves
        // exactly "<p>[]</p>".
        EXPECT_NE(shown, "<p>[]</p>") << NumberOf(kind) << " " << name;
      }
    }
    // The clock time is past eight, so the shift starts at 08:00 of the same day and its handover
    // time is the moment passed in.
    EXPECT_EQ(data.vars.Find("时间")->text, "2026-12-13 15:30:00");
    EXPECT_EQ(data.vars.Find("当班接班班时间")->text, "2026-12-13 08:00:00");
    EXPECT_EQ(data.vars.Find("当班交班班时间")->text, "2026-12-13 15:30:00");
    // The goods lines are the kind's own: a few, each filled.
    ASSERT_GE(data.items.Rows().size(), kind == ReceiptKind::ShiftHandover ? 3u : 2u)
        << NumberOf(kind);
    for (const auto& row : data.items.Rows()) {
      EXPECT_NE(row.name, "");
      EXPECT_GT(row.num, 0);
      EXPECT_GT(row.price, 0);
      EXPECT_GT(row.total, 0);
    }
    EXPECT_EQ(data.vars.Find("抬头")->text, "星空网咖");
    // The kind's own variables head the list the designer shows.
    const auto& own = kind == ReceiptKind::Sales ? kSalesVariables : kShiftVariables;
    // Collects as many non-category names as the kind has of its own, 7 for sales and 10 for a
    // shift, and skips category entries wherever they stand between them. Variables after those
    // are not compared.
    std::vector<std::string> first;
    for (const auto& v : data.vars.Items()) {
      if (v.kind != ReportVarKind::Category && first.size() < own.size()) first.push_back(v.name);
    }
    EXPECT_EQ(first, own) << NumberOf(kind);
  }
  // Before eight in the morning the shift began at midnight: still today.
  ReceiptData early =
      SampleReceiptData(ReceiptKind::ShiftHandover, LocalMoment(2026, 12, 13, 6, 5));
  EXPECT_EQ(early.vars.Find("当班接班班时间")->text, "2026-12-13 00:00:00");
  EXPECT_EQ(early.vars.Find("当班交班班时间")->text, "2026-12-13 06:05:00");
}

TEST(ReceiptSampleTest, DefaultTemplatesShowEveryVariableTheyUseFilled) {
  std::time_t now = LocalMoment(2026, 12, 13, 15, 30);
  struct Case {
    ReceiptKind kind;
    const char* file;
    const std::vector<std::string>* names;
  } cases[] = {{ReceiptKind::Sales, kXiaoShouTemplate, &kSalesVariables},
               {ReceiptKind::ShiftHandover, kJiaoBanTemplate, &kShiftVariables}};
  for (const auto& c : cases) {
    ReceiptData data = SampleReceiptData(c.kind, now);
    std::string html = DefaultFromSource(c.file);
    std::string out = ReportTemplate(html).Fill(data.vars, data.items);
    EXPECT_EQ(out.find("{{"), std::string::npos) << c.file;
    // Counts the names really compared, so that the loop cannot pass by skipping nearly all of
    // them.
    int used = 0;
    for (const auto& name : *c.names) {
      // A default template need not use every variable. Only the plain form counts here; a name
      // used solely as a section or in triple braces is skipped.
      if (html.find("{{" + name + "}}") == std::string::npos) continue;
      ++used;
      // Amounts go through {{#两位小数}}: "356.5" shows as "356.50", which still holds it.
      EXPECT_NE(out.find(data.vars.Find(name)->DisplayText()), std::string::npos)
          << c.file << " " << name;
    }
    EXPECT_GE(used, 6) << c.file;
    for (const auto& row : data.items.Rows()) {
      EXPECT_NE(out.find(row.name), std::string::npos) << c.file << " " << row.name;
    }
    // An empty result means no warnings either, not just no errors. Indexing [0] is fine because
    // the message is evaluated only when the list is not empty.
    EXPECT_TRUE(CheckTemplate(html).empty()) << c.file << ": " << CheckTemplate(html)[0].message;
  }
}

TEST(DefaultTemplatesTest, AreTheInstalledTemplates) {
  for (const char* name : {kXiaoShouTemplate, kJiaoBanTemplate}) {
    auto text = DefaultTemplate(name);
    ASSERT_TRUE(text.has_value()) << name;
    // The comparison is exact, so a template edited in the source tree must also reach the
    // built-in copy, down to its line endings.
    EXPECT_EQ(std::string(*text), DefaultFromSource(name)) << name;
  }
  EXPECT_FALSE(DefaultTemplate("other.rmf").has_value());
  EXPECT_FALSE(DefaultTemplate("").has_value());
}

// Offsets count bytes while columns count characters, both positions starting at 1. In "中文x" the
// two characters take three bytes each, so offset 6 is column 3. "\r\n" is one line break, a lone
// "\r" is one too, and a tab is one column. An offset past the end gives the place just after the
// last character.
TEST(TemplateCheckTest, PositionOfOffset) {
  struct Case {
    std::string text;
    size_t offset;
    TextPosition at;
  } cases[] = {
      {"abc", 0, {1, 1}},    {"ab\ncd", 4, {2, 2}},       {"中文x", 6, {1, 3}},
      {"a\r\nb", 3, {2, 1}}, {"a\rb", 2, {2, 1}},         {"a\n\n\tb", 4, {3, 2}},
      {"ab", 99, {1, 3}},    {"x\r\n中\r\ny", 8, {3, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PositionOfOffset(c.text, c.offset), c.at) << c.text << " @" << c.offset;
  }
}

// The place is that of the tag at fault: the opening tag of an unclosed section, or the closing
// tag of a mismatched pair, whose message also names the opener. There "<p>" fills columns 1 to 3
// and "{{#销售列表}}" columns 4 to 12, hence column 13 for the second opener.
TEST(TemplateCheckTest, ErrorsSayWhatAndWhereInChinese) {
  struct Case {
    std::string html;
    int line, column;
    const char* says;
  } cases[] = {
      {"<table>\n  {{#销售列表}}\n<tr><td>{{名称}}</td></tr>\n</table>", 2, 3,
       "区段“{{#销售列表}}”没有结束标签“{{/销售列表}}”"},
      {"<p>{{收银员}}</p>\n<b>{{/抬头}}</b>", 2, 4, "结束标签“{{/抬头}}”前面没有对应的开始标签"},
      {"<div>\n<span>收银员：{{收银员</span>\n</div>", 2, 11, "没有用“}}”结束"},
      {"<div>\n<span>{{{抬头}}</span>\n</div>", 2, 7, "没有用“}}}”结束"},
      {"<p>\r\n中文中文{{=<% %>}}</p>", 2, 5, "改分隔符的标签"},
      {"<table>\n<tr>\n<td>{{两位小数}}</td>", 3, 5, "“{{两位小数}}”要成对使用"},
      {"<p>{{#销售列表}}<i>{{#两位小数}}{{合价}}{{/两位小数}}</i>{{/销售列表}}\n{{^收银员}}</p>", 2,
       1, "区段“{{^收银员}}”没有结束标签“{{/收银员}}”"},
      {"<p>{{#销售列表}}{{#两位小数}}{{合价}}\n{{/销售列表}}</p>", 2, 1,
       "结束标签“{{/销售列表}}”和前面的开始标签“{{#两位小数}}”（第 1 行第 13 列）不配对"},
      {"收银员 {{收银员}} 合计 {{合计}}", 1, 1, "不是 HTML 模板"},
      {"<p>\n<b>\x01</b></p>", 2, 4, "控制字符 U+0001"},
  };
  for (const auto& c : cases) {
    std::vector<TemplateProblem> problems = CheckTemplate(c.html);
    ASSERT_FALSE(problems.empty()) << c.html;
    // Only the first problem is checked; a case may yield more.
    const TemplateProblem& p = problems[0];
    EXPECT_TRUE(p.error) << c.html;
    ASSERT_TRUE(p.at.has_value()) << c.html;
    EXPECT_EQ(*p.at, (TextPosition{c.line, c.column})) << c.html << "\n" << p.message;
    std::string where =
        "第 " + std::to_string(c.line) + " 行第 " + std::to_string(c.column) + " 列：";
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the place.
    EXPECT_EQ(p.message.rfind(where, 0), 0u) << p.message;
    EXPECT_NE(p.message.find(c.says), std::string::npos) << p.message;
  }
  // Printing says the same (the receipt's log and the cashier's pop-up carry it).
  try {
    // Empty data is enough: the unclosed section must make Fill throw, whatever the variables
    // hold.
    ReportTemplate("<p>\n{{#销售列表}}").Fill(ReportVariables(), ItemList());
    ADD_FAILURE() << "an open section filled";
  } catch (const TemplateError& e) {
    EXPECT_NE(std::string(e.what()).find("第 2 行第 1 列：区段“{{#销售列表}}”"), std::string::npos)
        << e.what();
  }
}

// Unknown names are warnings, not errors. A goods field such as "名称" is known only inside the
// goods list, so the same tag is reported outside it and accepted within. After a delimiter
// change, the tag in the new delimiters is not reported.
TEST(TemplateCheckTest, NamesNoReceiptFillsAreWarnedAbout) {
  struct Case {
    std::string html;
    // Every expected warning in order; an empty list means the template must give no problem at
    // all.
    std::vector<TextPosition> warnings;
    const char* says;  // of the first warning
  } cases[] = {
      {"<p>{{收银员}}</p>\n<p>{{收银 }}</p>", {{2, 4}}, "没有叫“收银”的变量"},
      {"<p>{{名称}}</p>{{#销售列表}}{{名称}}{{/销售列表}}", {{1, 4}}, "只能写在"},
      {"<p>{{#销售列表}}{{名称}}{{#两位小数}}{{合价}}{{/两位小数}}{{.}}{{/销售列表}}"
       "{{! 备注 }}{{{抬头}}}{{&收银员}}{{#备注}}有{{/备注}}{{^销售}}无{{/销售}}"
       "{{数量}}{{当班交班班时间}}</p>",
       {},
       ""},
      {"<p>{{客户}}</p>{{=<% %>=}}<%不查%>", {{1, 4}}, "没有叫“客户”的变量"},
  };
  for (const auto& c : cases) {
    std::vector<TemplateProblem> problems = CheckTemplate(c.html);
    // Fatal, because the loop indexes the expected places by the problem's number.
    ASSERT_EQ(problems.size(), c.warnings.size()) << c.html;
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_FALSE(problems[i].error) << problems[i].message;
      EXPECT_EQ(problems[i].at, c.warnings[i]) << problems[i].message;
    }
    if (!problems.empty()) {
      EXPECT_NE(problems[0].message.find(c.says), std::string::npos) << problems[0].message;
    }
  }
}

}  // namespace
}  // namespace tavro
