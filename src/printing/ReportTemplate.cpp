/*
 * Keeps a template as one HTML text, from which the printer and paper width are read and into
 * which they are written as meta elements, so markup and settings are loaded and saved together.
 * The meta elements are found by text search, not by parsing. Fill renders the text through
 * mustache, with the report variables at the root and the goods as a list of rows, and leaves the
 * template itself unchanged, so one loaded template can be filled repeatedly.
 */
#include "printing/ReportTemplate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <kainjow/mustache.hpp>

#include "base/HtmlEscape.h"
#include "printing/TemplateCheck.h"
#include "printing/TemplateText.h"

namespace tavro {
namespace {

namespace mu = kainjow::mustache;

// Goes through the text once and never decodes its own output: "&amp;lt;" becomes "&lt;" and not
// "<". An entity outside the table is copied as it stands.
std::string HtmlAttrUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&#34;", '"'},  {"&lt;", '<'},
      {"&gt;", '>'},  {"&#39;", '\''}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool done = false;
    if (s[i] == '&') {
      for (auto [ent, ch] : kEntities) {
        if (s.substr(i, ent.size()) == ent) {
          out += ch;
          i += ent.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

// Position and extent of the meta element named `name`, and of its content value.
struct MetaSpot {
  size_t tagBegin = std::string::npos, tagEnd = 0;
  size_t valueBegin = std::string::npos, valueEnd = 0;
};

// Finds the first match only, and only with double quotes and this exact spelling. Searching back
// to "<meta" and then forward for the content lets the two attributes stand in either order.
MetaSpot FindMeta(const std::string& html, std::string_view name) {
  MetaSpot spot;
  std::string needle = "name=\"" + std::string(name) + "\"";
  size_t at = html.find(needle);
  if (at == std::string::npos) return spot;
  size_t begin = html.rfind("<meta", at);
  size_t end = html.find('>', at);
  if (begin == std::string::npos || end == std::string::npos) return spot;
  spot.tagBegin = begin;
  spot.tagEnd = end + 1;
  size_t c = html.find("content=\"", begin);
  if (c != std::string::npos && c < end) {
    // 9 is the length of content=" with its opening quote.
    spot.valueBegin = c + 9;
    spot.valueEnd = html.find('"', spot.valueBegin);
    // A value whose closing quote is not inside the tag counts as absent, but the tag's extent
    // stays set, so SetMetaContent can still replace the element.
    if (spot.valueEnd == std::string::npos || spot.valueEnd > end)
      spot.valueBegin = std::string::npos;
  }
  return spot;
}

// "12.5" → "12.50"; a text that is not a number stays as it is.
std::string TwoDecimals(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return text;
  std::string t = text.substr(b, e - b + 1);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole trimmed text must be a number: " 12.5 " becomes "12.50", while "12元" comes back
  // untouched.
  if (end != t.c_str() + t.size()) return text;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  // A tiny negative such as -0.001 rounds to "-0.00", which would look odd on a receipt.
  if (std::strcmp(buf, "-0.00") == 0) return "0.00";
  return buf;
}

}  // namespace

ReportTemplate ReportTemplate::Load(const std::string& path) {
  // Binary mode hands the bytes to HtmlTemplateText unconverted.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read template " + path + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read template " + path);
  std::optional<std::string> text = HtmlTemplateText(ss.str());
  if (!text) throw TemplateNotHtml(path);
  return ReportTemplate(std::move(*text));
}

void ReportTemplate::Save(const std::string& path) const {
  // Written beside the target and renamed over it, so a failed write leaves the old template in
  // place.
  std::string tmp = path + ".saving";
  {
    // The enclosing block closes the stream before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw std::runtime_error("cannot write template " + tmp + ": " + std::strerror(errno));
    out << html_;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw std::runtime_error("cannot write template " + tmp);
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because std::remove may overwrite errno.
    int err = errno;
    std::remove(tmp.c_str());
    throw std::runtime_error("cannot replace template " + path + ": " + std::strerror(err));
  }
}

std::string ReportTemplate::MetaContent(std::string_view name) const {
  MetaSpot s = FindMeta(html_, name);
  if (s.valueBegin == std::string::npos) return {};
  return HtmlAttrUnescape(std::string_view(html_).substr(s.valueBegin, s.valueEnd - s.valueBegin));
}

void ReportTemplate::SetMetaContent(std::string_view name, std::string_view value) {
  std::string tag =
      "<meta name=\"" + std::string(name) + "\" content=\"" + HtmlEscape(value) + "\">";
  MetaSpot s = FindMeta(html_, name);
  if (s.tagBegin != std::string::npos) {
    // Replaces the whole element, so any further attributes it had are dropped.
    html_.replace(s.tagBegin, s.tagEnd - s.tagBegin, tag);
    return;
  }
  // A new meta element goes at the start of the head (or of the document when it has none).
  size_t head = html_.find("<head");
  size_t at = head == std::string::npos ? std::string::npos : html_.find('>', head);
  if (at == std::string::npos) {
    html_.insert(0, tag + "\n");
  } else {
    html_.insert(at + 1, "\n" + tag);
  }
}

std::string ReportTemplate::Printer() const {
  return MetaContent("tavro-printer");
}

int ReportTemplate::PaperWidth() const {
  std::string w = MetaContent("tavro-paper-width");
  for (int mm : kPaperWidths) {
    // Compared as text, so "58mm" or an empty value matches no width and gives the default.
    if (w == std::to_string(mm)) return mm;
  }
  return kDefaultPaperWidth;
}

void ReportTemplate::SetPrinter(std::string_view name) {
  SetMetaContent("tavro-printer", name);
}

void ReportTemplate::SetPaperWidth(int mm) {
  SetMetaContent("tavro-paper-width", std::to_string(mm));
}

std::string RowsLeftOutText(size_t count) {
  return "……以下 " + std::to_string(count) + " 行未打印（小票过长）";
}

std::string ReportTemplate::Fill(const ReportVariables& vars, const ItemList& items,
                                 size_t* rowsLeftOut) const {
  mu::data root;
  for (const auto& v : vars.Items()) {
    // Categories only group variables in a list and have no value to print.
    if (v.kind != ReportVarKind::Category) root.set(v.name, v.DisplayText());
  }
  mu::data rows = mu::data::type::list;
  // With two rows over the limit, `shown` is the limit and the note below reports 2.
  const size_t shown = std::min(items.Rows().size(), kMaxReceiptRows);
  for (size_t i = 0; i < shown; ++i) {
    const ItemRow& r = items.Rows()[i];
    mu::data row;
    row.set(kFieldName, r.name);
    row.set(kFieldNum, std::to_string(r.num));
    row.set(kFieldPrice, FormatFloat(r.price));
    row.set(kFieldTotal, FormatFloat(r.total));
    row.set(kFieldCode, r.code);
    rows.push_back(row);
  }
  const size_t leftOut = items.Rows().size() - shown;
  if (leftOut > 0) {
    // In the rows' own place, so every template shows it where the rows stop.
    mu::data note;
    note.set(kFieldName, RowsLeftOutText(leftOut));
    // Set to empty instead of left out, because mustache looks up a missing name in the enclosing
    // level and could print a root variable there.
    for (const char* field : {kFieldNum, kFieldPrice, kFieldTotal, kFieldCode}) note.set(field, "");
    rows.push_back(note);
  }
  if (rowsLeftOut != nullptr) *rowsLeftOut = leftOut;
  root.set(kItemDataset, rows);
  // An empty list makes a section over this dataset render nothing.
  root.set(kEmptyDataset, mu::data::type::list);
  // The section's text is rendered first, so that TwoDecimals receives the value and not the tag
  // that stands for it.
  root.set(kTwoDecimals, mu::lambda2{[](const std::string& text, const mu::renderer& render) {
             return TwoDecimals(render(text, false));
           }});

  mu::mustache tmpl(html_);
  if (!tmpl.is_valid()) throw TemplateError(MustacheProblem(html_, tmpl.error_message()));
  std::string out = tmpl.render(root);
  // Checked a second time because rendering can record an error of its own after the text has
  // parsed.
  if (!tmpl.is_valid()) throw TemplateError(MustacheProblem(html_, tmpl.error_message()));
  return out;
}

std::vector<DatasetInfo> TemplateDatasets() {
  // The fields must stay the ones that Fill sets for each row.
  return {{kItemDataset, {kFieldName, kFieldNum, kFieldPrice, kFieldTotal, kFieldCode}},
          {kEmptyDataset, {}}};
}

}  // namespace tavro
