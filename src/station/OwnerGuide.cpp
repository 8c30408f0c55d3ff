/*
 * Finds the guide on disk and turns its Markdown into a flat list of typed lines in one pass.
 * GuideLines cuts one line at a time off the front of the text and tries the kinds in a fixed
 * order: fence, code, blank, heading, bullet, numbered item, plain text; the first match takes the
 * line. Only the open fence and its indent carry over from one line to the next.
 */
#include "station/OwnerGuide.h"

#include <algorithm>
#include <filesystem>

namespace tavro {

namespace {

constexpr const char* kPackagedGuide = "/usr/share/doc/tavro/owner-guide.md";

// Emphasis and code marks around words; the words stay.
std::string WithoutInlineMarks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '`') continue;
    // Only a pair is dropped: "**Note**" becomes "Note", while the single star in "2 * 3" stays.
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '*') {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// The folder is joined as it stands, so it has to end with a slash.
std::string OwnerGuidePath(const std::string& exeFolder) {
  std::error_code ec;
  for (const std::string& candidate :
       {exeFolder + "docs/owner-guide.md", std::string(kPackagedGuide)}) {
    // With the error code passed in, a path that cannot be examined counts as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

std::vector<GuideLine> GuideLines(std::string_view markdown) {
  std::vector<GuideLine> lines;
  bool inCode = false;
  size_t fenceIndent = 0;  // a fence inside a list item is indented; so are its lines
  while (!markdown.empty()) {
    const size_t end = markdown.find('\n');
    std::string_view line = markdown.substr(0, end);
    markdown = end == std::string_view::npos ? std::string_view{} : markdown.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A blank line gives npos here; the minimum brings it back to the line's length, so substr
    // stays in range.
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    if (line.substr(indent).starts_with("```")) {
      inCode = !inCode;
      fenceIndent = indent;
      continue;
    }
    if (inCode) {
      // Removes at most the fence's own indent: under a fence indented by 2, a line indented by 4
      // keeps 2 spaces.
      const size_t cut = std::min({fenceIndent, indent, line.size()});
      lines.push_back({GuideLine::Kind::Code, std::string(line.substr(cut)), 0});
      continue;
    }
    size_t spaces = line.find_first_not_of(' ');
    if (spaces == std::string_view::npos) {
      lines.push_back({GuideLine::Kind::Text, {}, 0});
      continue;
    }
    std::string_view body = line.substr(spaces);
    if (spaces == 0 && body.starts_with("#")) {
      const size_t level = body.find_first_not_of('#');
      // Hashes without a space after them, as in "#5", fall through and become plain text.
      if (level != std::string_view::npos && body[level] == ' ') {
        lines.push_back({level == 1 ? GuideLine::Kind::Title : GuideLine::Kind::Heading,
                         WithoutInlineMarks(body.substr(level + 1)), 0});
        continue;
      }
    }
    if (body.starts_with("- ") || body.starts_with("* ")) {
      lines.push_back({GuideLine::Kind::Item, WithoutInlineMarks(body.substr(2)),
                       static_cast<int>(spaces / 2)});
      continue;
    }
    // "1. " numbered items keep their number.
    const size_t digits = body.find_first_not_of("0123456789");
    if (digits != std::string_view::npos && digits > 0 && body.substr(digits).starts_with(". ")) {
      lines.push_back(
          {GuideLine::Kind::Item, WithoutInlineMarks(body), static_cast<int>(spaces / 2), true});
      continue;
    }
    lines.push_back(
        {GuideLine::Kind::Text, WithoutInlineMarks(body), static_cast<int>(spaces / 2)});
  }
  return lines;
}

}  // namespace tavro
