// The JSON reader on any bytes, up to 1 MiB: it only ever refuses or reads; what it reads is
// nested no deeper than the limit and renders as text (plain and ASCII-only) that reads back to
// the same value; strict JSON (comments allowed) within the limit reads as nlohmann reads it.
// fuzz: max_len=1048576
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Json.h"

namespace {

using tavro::Json;

// Deepest nesting of arrays and objects, counted without recursion.
template <class J>
int Depth(const J& root) {
  int deepest = 0;
  std::vector<std::pair<const J*, int>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_array() && !v->is_object()) continue;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const auto& e : *v) todo.emplace_back(&e, depth + 1);
  }
  return deepest;
}

bool IsStrictJsonCandidate(std::string_view text) {
  for (unsigned char c : text) {
    // any control character may be inside a string, raw
    if (c < 0x20 || c == ',') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto v = tavro::JsonParse(text);
  // std::map objects: linear enough for large inputs; duplicate keys take the last value there
  // as here, key order is left to the unit tests.
  const auto strict = nlohmann::json::parse(text, nullptr, false, true);
  const bool strictRead = !strict.is_discarded();
  if (strictRead) {
    const bool withinLimit = Depth(strict) <= tavro::kJsonMaxDepth;
    if (v.has_value() != withinLimit) __builtin_trap();
    if (v && nlohmann::json::parse(v->dump()) != strict) __builtin_trap();
  } else if (v && IsStrictJsonCandidate(text)) {
    // Neither a comma nor a control character: nothing lenient to accept.
    __builtin_trap();
  }
  if (!v) return 0;
  if (Depth(*v) > tavro::kJsonMaxDepth) __builtin_trap();
  for (const std::string& rendered : {v->dump(), tavro::JsonAsciiDump(*v)}) {
    const auto again = tavro::JsonParse(rendered);
    if (!again || *again != *v) __builtin_trap();
  }
  return 0;
}
