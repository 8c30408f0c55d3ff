// The script that tells the page what became of a receipt it asked for: TopPrintResult(kind, ok,
// text), called only when the page defines it, so a page without it sees no script error.
#pragma once

#include <cstdint>
#include <string>

#include "printing/Receipts.h"

namespace tavro {

// `if (typeof TopPrintResult === "function") TopPrintResult(kind, ok, "text");` with the text as a
// JSON string in plain ASCII, so nothing in it can end the string or the statement.
std::string PrintResultScript(ReceiptKind kind, const PrintOutcome& outcome);

}  // namespace tavro
