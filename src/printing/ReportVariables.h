// The table of named report variables that every receipt template of a station reads. Names keep
// their place once added and are never removed, so a value stays visible to every later receipt
// until a request of either kind replaces it. Category headings group the variables that follow
// them in the designer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

enum class ReportVarKind { Category, Text, Integer, Float };

struct ReportVariable {
  std::string name;
  ReportVarKind kind = ReportVarKind::Text;
  std::string text;     // Text
  int64_t integer = 0;  // Integer
  double number = 0;    // Float

  // The value as a template shows it: text as is, integers in decimal, floating point in its
  // shortest form with up to 15 significant digits ("12.5", "3"); a category shows nothing.
  std::string DisplayText() const;
};

class ReportVariables {
 public:
  // Each call replaces the value of an existing variable of that name in place, or appends a new
  // variable at the end.
  void SetText(std::string_view name, std::string_view value);
  void SetInteger(std::string_view name, int64_t value);
  void SetFloat(std::string_view name, double value);
  // Appends a category heading unless one of that name exists already.
  void AddCategory(std::string_view name);

  // Variables and headings in the order they were first added.
  const std::vector<ReportVariable>& Items() const { return items_; }
  // The variable (not heading) of that name, or nullptr.
  const ReportVariable* Find(std::string_view name) const;

 private:
  ReportVariable& Slot(std::string_view name, ReportVarKind kind);

  std::vector<ReportVariable> items_;
};

// Floating point as a template shows it (see DisplayText).
std::string FormatFloat(double value);

}  // namespace tavro
