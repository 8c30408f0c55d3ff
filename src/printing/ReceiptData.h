// What one receipt is filled from: the report variables and the item list as they stood.
#pragma once

#include "printing/ItemList.h"
#include "printing/ReportVariables.h"

namespace tavro {

struct ReceiptData {
  ReportVariables vars;
  ItemList items;
};

}  // namespace tavro
