// The designer's sample receipts: requests that fill every variable of both receipt kinds, with
// goods lines, amounts and today's dates, so a template can be laid out before any real receipt
// has been printed. They never touch the process-wide variables.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "printing/ReceiptData.h"

namespace tavro {

// The sample request of a receipt kind (0 sales, 1 shift handover) as the page would send it, at
// the local time `now`. The shift runs from 08:00 of that day (from midnight before 08:00) to now.
std::string SampleRequest(int32_t lx, std::time_t now);

// The data the designer previews a template of kind `lx` with: both samples filled as receipts
// are, so the variables of both kinds have values (those of `lx` listed first) and the item list
// and "抬头" are those of `lx`.
ReceiptData SampleReceiptData(int32_t lx, std::time_t now);

}  // namespace tavro
