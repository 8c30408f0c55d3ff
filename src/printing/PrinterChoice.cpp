/*
 * Picks a receipt's printer by trying candidates in a fixed order, and turns printer names into
 * JSON text; neither function keeps state.
 */
#include "printing/PrinterChoice.h"

#include <algorithm>

#include "base/Json.h"

namespace tavro {
namespace {

bool Installed(const PrinterSet& p, const std::string& name) {
  return !name.empty() && std::find(p.names.begin(), p.names.end(), name) != p.names.end();
}

}  // namespace

std::optional<std::string> ChoosePrinter(const PrinterSet& printers, const std::string& requested,
                                         const std::string& templatePrinter) {
  if (printers.names.empty()) return std::nullopt;
  // With P1 and P2 installed and template printer P2, an empty request gives P2; a request for P9
  // bypasses the template and falls to the default.
  const std::string& wanted = requested.empty() ? templatePrinter : requested;
  if (Installed(printers, wanted)) return wanted;
  if (Installed(printers, printers.defaultName)) return printers.defaultName;
  return printers.names.front();
}

std::string PrintNamesText(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& n : names) list.push_back(Json{{"name", n}});
  return JsonAsciiDump(list);
}

}  // namespace tavro
