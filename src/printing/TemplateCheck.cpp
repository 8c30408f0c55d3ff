#include "printing/TemplateCheck.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "printing/ItemList.h"
#include "printing/Receipts.h"
#include "printing/ReportTemplate.h"
#include "printing/TemplateText.h"

namespace tavro {
namespace {

// One tag of a template with the standard delimiters.
struct Tag {
  size_t offset = 0;  // of its "{{"
  char type = 'v';    // '#', '^', '/', '!', '>', '&' or 'v' (a variable, "{{{x}}}" too)
  std::string name;
};

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// The tags of `html` in order, up to the first tag that changes the delimiters or one left open
// (`complete` tells whether the whole text was read).
std::vector<Tag> ScanTags(std::string_view html, bool* complete) {
  std::vector<Tag> tags;
  *complete = false;
  for (size_t at = html.find("{{"); at != std::string_view::npos; at = html.find("{{", at)) {
    Tag tag;
    tag.offset = at;
    bool triple = html.substr(at, 3) == "{{{";
    size_t begin = at + (triple ? 3 : 2);
    size_t end = html.find(triple ? "}}}" : "}}", begin);
    if (end == std::string_view::npos) return tags;
    std::string contents = Trim(html.substr(begin, end - begin));
    at = end + (triple ? 3 : 2);
    if (!contents.empty() && contents[0] == '=') return tags;
    if (!triple && !contents.empty() &&
        std::string_view("#^/!>&").find(contents[0]) != std::string_view::npos) {
      tag.type = contents[0];
      contents = Trim(std::string_view(contents).substr(1));
    }
    tag.name = contents;
    tags.push_back(std::move(tag));
  }
  *complete = true;
  return tags;
}

std::string Where(const TextPosition& p) {
  return "第 " + std::to_string(p.line) + " 行第 " + std::to_string(p.column) + " 列";
}

std::string At(const TextPosition& p) {
  return Where(p) + "：";
}

TemplateProblem Problem(std::string_view html, size_t offset, const std::string& what,
                        bool error = true) {
  TemplateProblem p;
  p.error = error;
  p.at = PositionOfOffset(html, offset);
  p.message = At(*p.at) + what;
  return p;
}

// The tag starting at `offset` as written, for messages (at most 60 bytes, whole characters).
std::string TagText(std::string_view html, size_t offset) {
  size_t end = html.find("}}", offset);
  size_t n = end == std::string_view::npos ? 0 : end + 2 - offset;
  if (n == 0 || n > 60) return {};
  return std::string(html.substr(offset, n));
}

bool IsVariable(const std::string& name) {
  for (ReceiptKind kind : kReceiptKinds) {
    const auto& names = ReceiptVariableNames(kind);
    if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  }
  return false;
}

bool IsField(const std::string& name) {
  for (const auto& ds : TemplateDatasets()) {
    if (std::find(ds.fields.begin(), ds.fields.end(), name) != ds.fields.end()) return true;
  }
  return false;
}

bool IsDataset(const std::string& name) {
  for (const auto& ds : TemplateDatasets()) {
    if (ds.name == name) return true;
  }
  return false;
}

}  // namespace

TextPosition PositionOfOffset(std::string_view text, size_t offset) {
  TextPosition p;
  offset = std::min(offset, text.size());
  for (size_t i = 0; i < offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++p.line;
      p.column = 1;
    } else if (c == '\r' || (c & 0xC0) == 0x80) {
      // the "\r" of "\r\n", or a continuation byte of a character already counted
    } else {
      ++p.column;
    }
  }
  return p;
}

TemplateProblem MustacheProblem(std::string_view html, const std::string& engineMessage) {
  static const std::regex kSection(R"re(^(Unclosed|Unopened) section "(.*)" at (\d+)$)re");
  static const std::regex kTag(R"re(^(Unclosed tag|Invalid set delimiter tag) at (\d+)$)re");
  std::smatch m;
  if (std::regex_match(engineMessage, m, kSection)) {
    // The engine closes whatever section is open at any end tag, and then blames the section
    // left open; the end tag whose name does not match is the one to fix.
    bool complete = false;
    std::vector<const Tag*> open;
    std::vector<Tag> tags = ScanTags(html, &complete);
    for (const Tag& t : tags) {
      if (t.type == '#' || t.type == '^') open.push_back(&t);
      if (t.type != '/' || open.empty()) continue;
      if (open.back()->name != t.name) {
        return Problem(html, t.offset,
                       "结束标签“" + TagText(html, t.offset) + "”和前面的开始标签“" +
                           TagText(html, open.back()->offset) + "”（" +
                           Where(PositionOfOffset(html, open.back()->offset)) + "）不配对");
      }
      open.pop_back();
    }
    size_t offset = std::stoul(m[3]);
    std::string name = m[2];
    std::string written = TagText(html, offset);
    if (m[1] == "Unclosed") {
      if (written.empty()) written = "{{#" + name + "}}";
      return Problem(
          html, offset,
          "区段“" + written + "”没有结束标签“{{/" + name + "}}”（或它里面还有没结束的区段）");
    }
    if (written.empty()) written = "{{/" + name + "}}";
    return Problem(html, offset,
                   "结束标签“" + written + "”前面没有对应的开始标签“{{#" + name +
                       "}}”（或开始和结束的名称不一样）");
  }
  if (std::regex_match(engineMessage, m, kTag)) {
    size_t offset = std::stoul(m[2]);
    if (m[1] == "Unclosed tag") {
      return Problem(
          html, offset,
          html.substr(offset, 3) == "{{{" ? "标签“{{{”没有用“}}}”结束" : "标签“{{”没有用“}}”结束");
    }
    return Problem(html, offset, "改分隔符的标签（{{=…=}}）写法不对");
  }
  if (engineMessage.find("Lambda with render argument") != std::string::npos) {
    // The only such name is the two-decimals section; find where it is used as a variable.
    bool complete = false;
    for (const Tag& t : ScanTags(html, &complete)) {
      if ((t.type == 'v' || t.type == '&') && t.name == kTwoDecimals) {
        return Problem(html, t.offset,
                       "“" + TagText(html, t.offset) + "”要成对使用：{{#" + kTwoDecimals +
                           "}}数字{{/" + kTwoDecimals + "}}");
      }
    }
  }
  TemplateProblem p;
  p.message = "模板有错误（" + engineMessage + "）";
  return p;
}

TemplateError::TemplateError(TemplateProblem problem)
    : std::runtime_error(problem.message), problem_(std::move(problem)) {}

std::vector<TemplateProblem> CheckTemplate(std::string_view html) {
  std::vector<TemplateProblem> out;
  if (!IsHtmlTemplate(html)) {
    auto control = std::find_if(html.begin(), html.end(), [](char ch) {
      auto c = static_cast<unsigned char>(ch);
      return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
    });
    if (control != html.end()) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned char>(*control));
      out.push_back(Problem(html, control - html.begin(),
                            std::string("模板里有控制字符 ") + code + "，小票不会打印"));
    } else {
      out.push_back(Problem(html, 0,
                            "这不是 HTML 模板：没有 HTML 标记（如 <!DOCTYPE html> 或 <div>），"
                            "小票不会打印"));
    }
  }
  // The engine's own verdict: the template as the receipts fill it.
  // Every name filled and one row, so that sections shown only with data are rendered too.
  ReportVariables vars;
  for (ReceiptKind kind : kReceiptKinds) {
    for (const auto& name : ReceiptVariableNames(kind)) vars.SetText(name, "1");
  }
  ItemList items;
  items.Append(ItemRow{"1", 1, 1, 1, "1"});
  try {
    ReportTemplate(std::string(html)).Fill(vars, items);
  } catch (const TemplateError& e) {
    out.push_back(e.Problem());
    return out;  // names are not checked in a template that does not pair up
  }
  bool complete = false;
  std::vector<std::string> sections;
  for (const Tag& t : ScanTags(html, &complete)) {
    if (t.type == '/') {
      if (!sections.empty()) sections.pop_back();
      continue;
    }
    if (t.type == '!' || t.type == '>' || t.name == ".") continue;
    bool inRows = std::find(sections.begin(), sections.end(), kItemDataset) != sections.end();
    if (t.type == '#' || t.type == '^') sections.push_back(t.name);
    if (IsVariable(t.name) || IsDataset(t.name) || t.name == kTwoDecimals) continue;
    if (IsField(t.name)) {
      if (inRows) continue;
      out.push_back(Problem(html, t.offset,
                            "“" + t.name + "”是“" + kItemDataset + "”每一行的字段，只能写在 {{#" +
                                kItemDataset + "}}…{{/" + kItemDataset + "}} 之内，这里会是空的",
                            false));
      continue;
    }
    out.push_back(
        Problem(html, t.offset, "没有叫“" + t.name + "”的变量或数据集，这里会是空的", false));
  }
  return out;
}

}  // namespace tavro
