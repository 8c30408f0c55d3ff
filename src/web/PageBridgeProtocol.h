// The page side of the bridge between the page's scripts and the station, and the texts both
// sides exchange. The browser runs pages in another process, so the page cannot call into the
// station directly: a script injected at document start defines each native function as a
// global of the page; each one calls the prompt() saved at injection with a head (a marker and a
// token chosen per run) followed by a JSON envelope {"name", "args"}. The station recognises the
// head in the browser's prompt request, runs the function and answers the prompt with a JSON
// envelope: {"v": value} for a value, {} for undefined, {"e": message} for a call it could not
// take.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "web/PageFunctionTable.h"
#include "web/PageValue.h"

namespace tavro {

// 32 hexadecimal digits from the system's random source.
std::string NewBridgeToken();
// The text that begins every bridge request of this run.
std::string BridgeHead(std::string_view token);

// The text that begins the page's own alert, confirm and prompt texts in this run.
std::string DialogHead(std::string_view token);

// Script lines that end the enclosing function unless the document is one of `origins` (as
// PageOrigins lists them: serialised origins, and folders "file:///x/" for file: pages); they
// leave the document's address in `here` (its origin; for a file, its URL without query).
std::string OriginCheckScript(std::span<const std::string> origins);

// The script that defines the functions of `table` as globals of the page, each with its declared
// number of parameters. It converts arguments the way the page's engine does: text arguments
// with String() (a missing one reads "undefined"; lone surrogates become U+FFFD), integer
// arguments with Number() (ToInt32 follows on the station's side). In a document that is not one
// of `origins` (see OriginCheckScript) it defines nothing and the head never reaches a variable.
// Each request names the document it comes from (`here`). It also puts `dialogHead` in front of
// the texts of the document's alert, confirm and prompt.
std::string BuildBridgeScript(std::span<const PageFunctionInfo> table, std::string_view head,
                              std::span<const std::string> origins, std::string_view dialogHead);

struct BridgeCall {
  std::string name;
  Json args;           // always an array
  std::string origin;  // of the calling document, as the injected script saw it; "" when missing
};

struct BridgeRequest {
  enum class Kind { NotOurs, Broken, Call };
  Kind kind = Kind::NotOurs;
  BridgeCall call;    // for Call
  std::string error;  // for Broken
};

// Reads a prompt message: not ours without the head; broken when the envelope is not a JSON
// object with a string "name" and an array "args" (a missing "args" reads as none). "origin" is
// read when it is a string.
BridgeRequest ParseBridgeRequest(std::string_view message, std::string_view head);

// The answer envelope of a value, in plain ASCII; a text value ends at its first NUL, as the
// page's engine takes zero-terminated strings.
std::string BridgeAnswer(const PageValue& value);
std::string BridgeErrorAnswer(std::string_view message);

// Arguments by position, read like the page's engine reads them: a missing argument is undefined
// (text "undefined", integer 0); integers follow ECMAScript ToInt32.
std::string PageArgText(const Json& args, size_t index);
int32_t PageArgInt(const Json& args, size_t index);
int32_t JsToInt32(double value);
// ECMAScript's Number() of a string: white space trimmed, empty is 0, decimal or 0x/0o/0b
// integers, "Infinity"; anything else NaN.
double JsStringToNumber(std::string_view text);

}  // namespace tavro
