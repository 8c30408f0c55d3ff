// Checking a receipt template before it is printed or saved: problems in words for the café's web
// developer, in Chinese, with the line and column they are at. An error stops the template from
// rendering (it is not HTML, or its Mustache tags do not pair up); a warning renders, but shows
// nothing where the developer probably expected something (a name no receipt fills).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// A place in a text: 1-based line, and 1-based column counted in characters (a Chinese character
// is one column, as in the editor).
struct TextPosition {
  int line = 1;
  int column = 1;
  bool operator==(const TextPosition&) const = default;
};

// The position of byte `offset` of UTF-8 `text` (past the end: the end). Lines end at "\n",
// "\r\n" or a lone "\r".
TextPosition PositionOfOffset(std::string_view text, size_t offset);

struct TemplateProblem {
  bool error = true;  // false: a warning
  // Where the problem is; none when the engine gave no place.
  std::optional<TextPosition> at;
  // "第 3 行第 5 列：…" (without a place, just the description).
  std::string message;
};

// The Mustache engine's error message for `html` as a problem at its place, in Chinese. A message
// that is not one of the engine's known forms is kept (in a Chinese frame) without a place.
TemplateProblem MustacheProblem(std::string_view html, const std::string& engineMessage);

// A template that cannot be rendered; what() is the problem's message.
class TemplateError : public std::runtime_error {
 public:
  explicit TemplateError(TemplateProblem problem);
  const TemplateProblem& Problem() const { return problem_; }

 private:
  TemplateProblem problem_;
};

// Every problem of an edited template (UTF-8): first the error that stops it rendering, if any,
// then a warning for each tag naming something no receipt fills at that place (a variable
// unknown anywhere, a row field outside the rows of "销售列表"). Names are checked only while the
// template keeps the standard {{ }} delimiters.
std::vector<TemplateProblem> CheckTemplate(std::string_view html);

}  // namespace tavro
