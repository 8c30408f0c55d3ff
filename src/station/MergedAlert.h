// The one alert that stands for many when the screen holds no more: its caption counts them and
// each of its lines names one (a payment by its order number and amount).
#pragma once

#include <string>

namespace tavro {

// "N 笔新收款".
std::string MergedAlertCaption(size_t count);

// One alert's line in the merged list: "订单号:X  12.50元" for a payment alert (its first line
// ends with the amount, another line starts with "订单号:"); any other alert's text on one line.
std::string AlertSummaryLine(const std::string& text);

}  // namespace tavro
