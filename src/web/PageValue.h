// What a page function gives back to the page's script, and the callback that carries it.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace tavro {

struct PageValue {
  enum class Kind { Undefined, Text, True };
  Kind kind = Kind::Undefined;
  std::string text;  // UTF-8, for Kind::Text

  static PageValue Undefined() { return {}; }
  static PageValue True() { return {Kind::True, {}}; }
  static PageValue Text(std::string s) { return {Kind::Text, std::move(s)}; }

  bool operator==(const PageValue&) const = default;
};

// Answers one call: called at most once, on the main thread, possibly after the call returned.
// Copies may travel through other threads but are released on the main thread; when the last copy
// goes unanswered, the page gets undefined.
using PageReply = std::function<void(PageValue)>;

}  // namespace tavro
