// Receipt templates: HTML with Mustache tags. Variables appear by name ({{收银员}}), item rows in
// the section {{#销售列表}}…{{/销售列表}} with the five field names, and
// {{#两位小数}}…{{/两位小数}} shows the number inside with two decimals. A template may store the
// printer it prints on and its paper width in two meta elements of its head:
//   <meta name="tavro-printer" content="收银台">  <meta name="tavro-paper-width" content="58">
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/ReceiptKind.h"
#include "printing/ItemList.h"
#include "printing/ReportVariables.h"

namespace tavro {

// Template file names in the station's folder.
inline constexpr const char* kXiaoShouTemplate = "spxiaoshou.rmf";
inline constexpr const char* kJiaoBanTemplate = "spjiaoban.rmf";
// The template file of a receipt kind.
constexpr const char* ReceiptTemplateName(ReceiptKind kind) {
  return kind == ReceiptKind::ShiftHandover ? kJiaoBanTemplate : kXiaoShouTemplate;
}
// The kind's name for the cashier.
constexpr const char* ReceiptKindName(ReceiptKind kind) {
  return kind == ReceiptKind::ShiftHandover ? "交班小票" : "销售小票";
}
// Dataset names templates see: the item list, and one bound to no table (no rows).
inline constexpr const char* kItemDataset = "销售列表";
inline constexpr const char* kEmptyDataset = "销售";
// The section that shows a number with two decimals.
inline constexpr const char* kTwoDecimals = "两位小数";
// Paper widths of roll paper, in millimetres.
inline constexpr int kPaperWidths[] = {58, 80};
inline constexpr int kDefaultPaperWidth = 58;
// Most item rows one receipt prints (about 2.6 m of roll paper with the installed templates); the
// rows past it are left out, and a row of their own says how many.
inline constexpr size_t kMaxReceiptRows = 300;

// The text of the row that stands for `count` rows left out.
std::string RowsLeftOutText(size_t count);

class ReportTemplate {
 public:
  ReportTemplate() = default;
  explicit ReportTemplate(std::string html) : html_(std::move(html)) {}

  // Reads a template file (UTF-8 or the code page; see TemplateText.h). Throws TemplateNotHtml
  // when it is not an HTML template, std::runtime_error when it cannot be read.
  static ReportTemplate Load(const std::string& path);
  // Writes the template back; throws std::runtime_error when it cannot be written. The file is
  // replaced whole (written beside it, then renamed), so a failed save leaves the old template.
  void Save(const std::string& path) const;

  const std::string& Html() const { return html_; }
  void SetHtml(std::string html) { html_ = std::move(html); }

  // The stored printer ("" when none) and paper width (58 unless the template says 80).
  std::string Printer() const;
  int PaperWidth() const;
  void SetPrinter(std::string_view name);
  void SetPaperWidth(int mm);

  // Fills the template from the variables and the item list, at most kMaxReceiptRows rows of it
  // (then `rowsLeftOut`, when given, tells how many were left out). Throws TemplateError
  // (TemplateCheck.h) saying in Chinese what is wrong and where when it is not valid Mustache.
  std::string Fill(const ReportVariables& vars, const ItemList& items,
                   size_t* rowsLeftOut = nullptr) const;

 private:
  std::string MetaContent(std::string_view name) const;
  void SetMetaContent(std::string_view name, std::string_view value);

  std::string html_;
};

// Each dataset name with its field names, for the designer.
struct DatasetInfo {
  std::string name;
  std::vector<std::string> fields;
};
std::vector<DatasetInfo> TemplateDatasets();

}  // namespace tavro
