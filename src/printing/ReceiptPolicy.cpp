/*
 * Splices the receipt content rule into a page by finding the end of a leading doctype in the
 * text, without parsing or altering the rest of the markup.
 */
#include "printing/ReceiptPolicy.h"

#include <cctype>

namespace tavro {

std::string WithReceiptPolicy(std::string_view html) {
  const std::string meta = std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                           kReceiptContentPolicy + "\">";
  size_t at = 0;
  while (at < html.size() && std::isspace(static_cast<unsigned char>(html[at]))) ++at;
  constexpr std::string_view kDoctype = "<!doctype";
  // Checked before the loop so that it cannot read past the end of a short page; `at` never
  // exceeds the size, so the subtraction cannot wrap.
  bool doctype = html.size() - at >= kDoctype.size();
  for (size_t i = 0; doctype && i < kDoctype.size(); ++i) {
    doctype = std::tolower(static_cast<unsigned char>(html[at + i])) == kDoctype[i];
  }
  // A doctype token always ends at its first '>'; nothing before it can load anything.
  size_t end = doctype ? html.find('>', at) : std::string_view::npos;
  // "<!DOCTYPE html><p>" has its first '>' at 14, so the rule goes in at 15; a doctype that is
  // never closed counts as none and gives 0.
  size_t insertAt = end == std::string_view::npos ? 0 : end + 1;
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, insertAt));
  out.append(meta);
  out.append(html.substr(insertAt));
  return out;
}

}  // namespace tavro
