// What counts as a receipt template file: text, either UTF-8 (a byte-order mark allowed) or the
// station's code page, with no control characters but tab, line breaks and form feed, and with
// HTML markup in it (the doctype or a start tag of an HTML element). Anything else, such as a
// report file of the café's old binary format under the same name, is refused: filling and
// printing it would only put junk on the paper.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavro {

// A template file that is not an HTML template; what() says so in Chinese, with the file's path.
class TemplateNotHtml : public std::runtime_error {
 public:
  explicit TemplateNotHtml(const std::string& path);
};

// The file's bytes as UTF-8 text when they are an HTML template (see above); nothing otherwise.
std::optional<std::string> HtmlTemplateText(std::string_view bytes);

// True when UTF-8 text (the designer's) is an HTML template by the same rule.
bool IsHtmlTemplate(std::string_view utf8);

}  // namespace tavro
