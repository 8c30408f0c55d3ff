// Lenient reading and ASCII-safe writing of the JSON texts the station exchanges (notifications,
// print requests, page-function results, command-server bodies). Every part reads JSON through
// these accessors so that a missing key or a value of another type is read the same way everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/JsonObjectMap.h"

namespace tavro {

// Objects keep their members in insertion order, so written texts read as they were built and
// values are rendered as text in the order they were read; large objects are indexed.
using Json = nlohmann::basic_json<JsonObjectMap>;

// Deepest nesting of arrays and objects a text may have to be read as JSON.
inline constexpr int kJsonMaxDepth = 512;

// Parses a JSON text leniently (see ReadJsonText in base/JsonReader.h: comments, raw control
// characters in strings and trailing commas allowed, nesting limited); a text that is not JSON
// gives no value.
std::optional<Json> JsonParse(std::string_view text);
// Like JsonParse, but only a JSON object counts.
std::optional<Json> JsonParseObject(std::string_view text);

// Value of `key` in object `obj` (nullptr when obj is not an object or the key is missing).
const Json* JsonMember(const Json& obj, std::string_view key);

// A JSON value read as text: a string unchanged, null or missing as "", anything else as its
// compact JSON form (the number 3 gives "3", true gives "true").
std::string JsonAsText(const Json* v);
// A JSON value read as an integer: integers as they are, other numbers rounded to the nearest
// integer, a string holding a decimal integer as that integer, true as 1, anything else as 0.
int64_t JsonAsInt(const Json* v);
// A JSON value read as a number: any number, or a string holding a number; anything else 0.
double JsonAsNumber(const Json* v);
// A JSON value read as a boolean: true, a non-zero number or a non-empty string.
bool JsonAsBool(const Json* v);

inline std::string JsonText(const Json& obj, std::string_view key) {
  return JsonAsText(JsonMember(obj, key));
}
inline int64_t JsonInt(const Json& obj, std::string_view key) {
  return JsonAsInt(JsonMember(obj, key));
}
inline double JsonNumber(const Json& obj, std::string_view key) {
  return JsonAsNumber(JsonMember(obj, key));
}
inline bool JsonBool(const Json& obj, std::string_view key) {
  return JsonAsBool(JsonMember(obj, key));
}

// Compact JSON in plain ASCII: characters below 0x20 or above 0x7F as \u with four lower-case hex
// digits (surrogate pairs above U+FFFF), '"', '\\', '/', \b \t \n \f \r with their two-character
// escapes.
std::string JsonAsciiDump(const Json& v);
// The same escaping for one string, without the surrounding quotes.
std::string JsonAsciiEscape(std::string_view utf8);

}  // namespace tavro
