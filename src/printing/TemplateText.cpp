#include "printing/TemplateText.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/Narrow.h"

namespace tavro {
namespace {

// Elements of HTML; a start tag of one of them makes a text an HTML template.
constexpr std::string_view kElements[] = {
    "a",        "abbr",    "address", "area",     "article",    "aside",    "audio",    "b",
    "base",     "bdi",     "bdo",     "big",      "blockquote", "body",     "br",       "button",
    "canvas",   "caption", "center",  "cite",     "code",       "col",      "colgroup", "data",
    "datalist", "dd",      "del",     "details",  "dfn",        "dialog",   "div",      "dl",
    "dt",       "em",      "embed",   "fieldset", "figcaption", "figure",   "font",     "footer",
    "form",     "h1",      "h2",      "h3",       "h4",         "h5",       "h6",       "head",
    "header",   "hr",      "html",    "i",        "iframe",     "img",      "input",    "ins",
    "kbd",      "label",   "legend",  "li",       "link",       "main",     "map",      "mark",
    "menu",     "meta",    "meter",   "nav",      "noscript",   "object",   "ol",       "optgroup",
    "option",   "output",  "p",       "param",    "picture",    "pre",      "progress", "q",
    "rp",       "rt",      "ruby",    "s",        "samp",       "script",   "section",  "select",
    "small",    "source",  "span",    "strike",   "strong",     "style",    "sub",      "summary",
    "sup",      "svg",     "table",   "tbody",    "td",         "template", "textarea", "tfoot",
    "th",       "thead",   "time",    "title",    "tr",         "tt",       "u",        "ul",
};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool HasHtmlMarkup(std::string_view text) {
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    if (StartsWithNoCase(rest, "!doctype html")) return true;
    size_t n = 0;
    std::string name;
    while (n < rest.size() && std::isalnum(static_cast<unsigned char>(rest[n])) && n < 12) {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[n])));
      ++n;
    }
    if (name.empty() || n >= rest.size()) continue;
    char after = rest[n];
    bool ends = after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' ||
                after == '\r' || after == '\f';
    if (ends && std::find(std::begin(kElements), std::end(kElements), name) != std::end(kElements))
      return true;
  }
  return false;
}

// No NUL or other control character but tab, line feed, form feed and carriage return. (Trail
// bytes of the double-byte code pages are never below 0x40, so this holds for both encodings.)
bool IsPlainText(std::string_view bytes) {
  return std::none_of(bytes.begin(), bytes.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
  });
}

}  // namespace

TemplateNotHtml::TemplateNotHtml(const std::string& path)
    : std::runtime_error("模板文件 " + path + " 不是 HTML 模板（可能是旧版报表软件的模板）") {}

std::optional<std::string> HtmlTemplateText(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.substr(0, kBom.size()) == kBom) {
    bytes.remove_prefix(kBom.size());
    if (!IsValidUtf8(bytes)) return std::nullopt;
  }
  if (!IsPlainText(bytes)) return std::nullopt;
  std::string text;
  if (IsValidUtf8(bytes)) {
    text.assign(bytes);
  } else {
    // Not UTF-8: text in the code page, if every byte sequence is one of its characters (the
    // conversion turns any other into '?', so the round trip would not give the bytes back).
    text = NarrowToUtf8(bytes);
    if (Utf8ToNarrow(text) != bytes) return std::nullopt;
  }
  if (!HasHtmlMarkup(text)) return std::nullopt;
  return text;
}

bool IsHtmlTemplate(std::string_view utf8) {
  return IsValidUtf8(utf8) && IsPlainText(utf8) && HasHtmlMarkup(utf8);
}

}  // namespace tavro
