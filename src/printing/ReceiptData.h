// What one receipt is filled from: the report variables and the item list as they stood.
#pragma once

#include "printing/ItemList.h"
#include "printing/ReportVariables.h"

namespace tavro {

struct TReceiptData {
  TReportVariables vars;
  TItemList items;
};

}  // namespace tavro
