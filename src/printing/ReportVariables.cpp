/*
 * Keeps named values and headings in one vector and turns values into text. Every setter goes
 * through Slot, which finds or appends the entry and stamps its kind; DisplayText later reads only
 * the field that kind selects.
 */
#include "printing/ReportVariables.h"

#include <cmath>
#include <cstdio>

namespace tavro {

std::string FormatFloat(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[40];
  // Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives "0.3", not "0.30000000000000004".
  // From 1e15 up, %g switches to exponent form ("1e+15").
  std::snprintf(buf, sizeof buf, "%.15g", value);
  std::string s = buf;
  // Negative zero prints as "-0"; the sign is dropped.
  if (s == "-0") s = "0";
  return s;
}

std::string ReportVariable::DisplayText() const {
  switch (kind) {
    case ReportVarKind::Text:
      return text;
    case ReportVarKind::Integer:
      return std::to_string(integer);
    case ReportVarKind::Float:
      return FormatFloat(number);
    case ReportVarKind::Category:
      return {};
  }
  return {};
}

// The returned reference holds only until the next append, which may reallocate the vector.
ReportVariable& ReportVariables::Slot(std::string_view name, ReportVarKind kind) {
  // Headings and variables live in separate name spaces: a heading never takes a variable's value.
  bool heading = kind == ReportVarKind::Category;
  for (auto& v : items_) {
    if (v.name == name && (v.kind == ReportVarKind::Category) == heading) {
      v.kind = kind;
      return v;
    }
  }
  ReportVariable& v = items_.emplace_back();
  v.name = std::string(name);
  v.kind = kind;
  return v;
}

void ReportVariables::SetText(std::string_view name, std::string_view value) {
  auto& v = Slot(name, ReportVarKind::Text);
  v.text = std::string(value);
  // A reused slot may have held another kind, so the fields this kind doesn't use are reset.
  v.integer = 0;
  v.number = 0;
}

void ReportVariables::SetInteger(std::string_view name, int64_t value) {
  auto& v = Slot(name, ReportVarKind::Integer);
  v.text.clear();
  v.integer = value;
  v.number = 0;
}

void ReportVariables::SetFloat(std::string_view name, double value) {
  auto& v = Slot(name, ReportVarKind::Float);
  v.text.clear();
  v.integer = 0;
  v.number = value;
}

void ReportVariables::AddCategory(std::string_view name) {
  Slot(name, ReportVarKind::Category);
}

const ReportVariable* ReportVariables::Find(std::string_view name) const {
  for (const auto& v : items_) {
    // A heading may share the name, so the search goes on past it.
    if (v.name == name && v.kind != ReportVarKind::Category) return &v;
  }
  return nullptr;
}

}  // namespace tavro
