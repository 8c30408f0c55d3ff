// The owner's guide (docs/owner-guide.md) as the station shows it from its tray menu: where the
// file is, and its Markdown read into plain lines of a few kinds, without a Markdown library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// A guide larger than this is shown cut, with a line that says so.
constexpr size_t kOwnerGuideMaxBytes = 1 << 20;

struct GuideLine {
  enum class Kind { Title, Heading, Item, Code, Text };
  Kind kind = Kind::Text;
  std::string text;       // without the Markdown marks ("# ", "- ", "**", "`")
  int indent = 0;         // list nesting, 0 for the outermost
  bool numbered = false;  // an Item that keeps its own "1. " in the text
};

// The guide file: beside the program (docs/owner-guide.md), else the package's documentation
// folder. "" when neither exists.
std::string OwnerGuidePath(const std::string& exeFolder);

// The lines to show. Blank lines are kept as empty Text lines (paragraph breaks); code blocks as
// Code lines, as they are.
std::vector<GuideLine> GuideLines(std::string_view markdown);

}  // namespace tavro
