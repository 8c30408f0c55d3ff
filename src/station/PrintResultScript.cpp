/*
 * Joins the receipt kind's number, a bare true or false and the escaped outcome text into one
 * guarded call.
 */
#include "station/PrintResultScript.h"

#include "base/Json.h"

namespace tavro {

std::string PrintResultScript(ReceiptKind kind, const PrintOutcome& outcome) {
  return "if (typeof TopPrintResult === \"function\") TopPrintResult(" +
         std::to_string(NumberOf(kind)) + ", " + (outcome.Ok() ? "true" : "false") + ", \"" +
         JsonAsciiEscape(outcome.text) + "\");";
}

}  // namespace tavro
