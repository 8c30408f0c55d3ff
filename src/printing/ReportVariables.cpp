#include "printing/ReportVariables.h"

#include <cmath>
#include <cstdio>

namespace tavro {

std::string FormatFloat(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s = buf;
  if (s == "-0") s = "0";
  return s;
}

std::string TReportVariable::DisplayText() const {
  switch (kind) {
    case TReportVarKind::Text:
      return text;
    case TReportVarKind::Integer:
      return std::to_string(integer);
    case TReportVarKind::Float:
      return FormatFloat(number);
    case TReportVarKind::Category:
      return {};
  }
  return {};
}

TReportVariable& TReportVariables::Slot(std::string_view name, TReportVarKind kind) {
  // Headings and variables live in separate name spaces: a heading never takes a variable's value.
  bool heading = kind == TReportVarKind::Category;
  for (auto& v : items_) {
    if (v.name == name && (v.kind == TReportVarKind::Category) == heading) {
      v.kind = kind;
      return v;
    }
  }
  TReportVariable& v = items_.emplace_back();
  v.name = std::string(name);
  v.kind = kind;
  return v;
}

void TReportVariables::SetText(std::string_view name, std::string_view value) {
  auto& v = Slot(name, TReportVarKind::Text);
  v.text = std::string(value);
  v.integer = 0;
  v.number = 0;
}

void TReportVariables::SetInteger(std::string_view name, int64_t value) {
  auto& v = Slot(name, TReportVarKind::Integer);
  v.text.clear();
  v.integer = value;
  v.number = 0;
}

void TReportVariables::SetFloat(std::string_view name, double value) {
  auto& v = Slot(name, TReportVarKind::Float);
  v.text.clear();
  v.integer = 0;
  v.number = value;
}

void TReportVariables::AddCategory(std::string_view name) {
  Slot(name, TReportVarKind::Category);
}

const TReportVariable* TReportVariables::Find(std::string_view name) const {
  for (const auto& v : items_) {
    if (v.name == name && v.kind != TReportVarKind::Category) return &v;
  }
  return nullptr;
}

TReportVariables& GlobalReportVariables() {
  static TReportVariables table;
  return table;
}

}  // namespace tavro
