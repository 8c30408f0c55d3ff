/*
 * Joins the receipt kind, the success flag and the escaped text into one guarded call for the
 * page.
 */
#include "station/PrintResultScript.h"

#include "base/Json.h"

namespace tavro {

std::string PrintResultScript(int32_t kind, const PrintOutcome& outcome) {
  return "if (typeof TopPrintResult === \"function\") TopPrintResult(" + std::to_string(kind) +
         ", " + (outcome.Ok() ? "true" : "false") + ", \"" + JsonAsciiEscape(outcome.text) + "\");";
}

}  // namespace tavro
