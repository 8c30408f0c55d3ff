// Which printer a receipt goes to, and the printer-list text the page receives.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavro {

// The printers the system offers, in the system's order, and its default printer ("" when the
// system names none).
struct PrinterSet {
  std::vector<std::string> names;
  std::string defaultName;
};

// The printer a receipt is printed on:
// - a requested name equal (exactly) to an installed printer's name selects that printer;
// - a requested name that matches none selects the default printer;
// - an empty requested name keeps the template's printer (the default when the template names
//   none, or names one that is not installed);
// - no printer installed: nothing (std::nullopt).
// When the system names no default, or names one that is gone, the first printer listed stands in.
std::optional<std::string> ChoosePrinter(const PrinterSet& printers, const std::string& requested,
                                         const std::string& templatePrinter);

// Compact ASCII JSON array of {"name": …}, one per printer, in the given order; "[]" for none.
std::string PrintNamesText(const std::vector<std::string>& names);

}  // namespace tavro
