// The designer's sample receipts: requests that fill every variable of both receipt kinds, with
// goods lines, amounts and today's dates, so a template can be laid out before any real receipt
// has been printed. They never touch the process-wide variables.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "base/ReceiptKind.h"
#include "printing/ReceiptData.h"

namespace tavro {

// The sample request of a receipt kind as the page would send it, at the local time `now`. The
// shift runs from 08:00 of that day (from midnight before 08:00) to now.
std::string SampleRequest(ReceiptKind kind, std::time_t now);

// The data the designer previews a template of kind `own` with: both samples filled as receipts
// are, so the variables of both kinds have values (those of `own` listed first) and the item list
// and "抬头" are those of `own`.
ReceiptData SampleReceiptData(ReceiptKind own, std::time_t now);

}  // namespace tavro
