// What the receipt benchmarks share: a sales request as the page sends it, and one timed receipt
// through the station's own printing path.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "printing/Receipts.h"
#include "printing/gtk/WebReportEngine.h"

namespace tavro::bench {

using Clock = std::chrono::steady_clock;

inline const char* kRequest = R"({"operate":"张小明","xiaoshoutaitou":"星空网咖","ordertype":1,
  "paytype":1,"sumje":"17.50","sumNum":3,"goods_list":[
  {"goods_name":"农夫山泉矿泉水","sellNum":2,"shou_price":"2.50","totalPrice":5},
  {"goods_name":"康师傅红烧牛肉面","sellNum":1,"shou_price":12.5,"totalPrice":"12.50"}]})";

inline double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One receipt printed through the station's own path; milliseconds, or -1 when no job.
inline double PrintOnce(Receipts& report, WebReportEngine& engine) {
  int before = engine.LastJobId();
  auto t0 = Clock::now();
  report.PrintReceipt(kRequest, ReceiptKind::Sales, "bench");
  double ms = Ms(Clock::now() - t0);
  return engine.LastJobId() != before ? ms : -1;
}

}  // namespace tavro::bench
