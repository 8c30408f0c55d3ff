// The reader behind JsonParse: JSON texts from outside (notifications, page calls, command-server
// bodies) read in one pass, in time linear in their size, without recursion.
#pragma once

#include <optional>
#include <string_view>

#include "base/Json.h"

namespace tavro {

// Reads one JSON value. Accepted besides strict JSON, as the billing server and pages write it:
// comments (// to the line's end, /* */), raw control characters inside strings (kept as they
// are), a comma before a closing } or ], a UTF-8 byte-order mark at the start, and a NUL byte
// ending the text after the value. Not JSON: anything else, arrays and objects nested deeper
// than kJsonMaxDepth, malformed UTF-8, numbers beyond a double's range.
std::optional<Json> ReadJsonText(std::string_view text);

}  // namespace tavro
