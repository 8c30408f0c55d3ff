#include "printing/ReceiptSample.h"

#include "base/Json.h"
#include "printing/Receipts.h"

namespace tavro {

std::string SampleRequest(ReceiptKind kind, std::time_t now) {
  if (kind == ReceiptKind::Sales) {
    return R"({"operate":"小王","xiaoshoutaitou":"星空网咖","ordertype":1,"paytype":1,)"
           R"("sumje":"12.50","sumNum":2,"goods_list":[)"
           R"({"goods_name":"农夫山泉矿泉水","sellNum":1,"shou_price":"2.50","totalPrice":2.5},)"
           R"({"goods_name":"康师傅红烧牛肉面","sellNum":1,"shou_price":"10.00","totalPrice":10}]})";
  }
  std::tm tm{};
  localtime_r(&now, &tm);
  tm.tm_hour = tm.tm_hour >= 8 ? 8 : 0;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t start = std::mktime(&tm);
  Json j = {{"shangbantime", LocalTimeText(start)},
            {"endtime", LocalTimeText(now)},
            {"beizhu", "备用金200元已交接"},
            {"jbyg_str", "李四"},
            {"dbyg_str", "王五"},
            {"sum_sr_je", "356.50"},
            {"sumje_cash", "120.00"},
            {"sumje_nocash", "230.50"},
            {"sumje_other", "6.00"},
            {"jbxiaoshoudayin", true},
            {"jiaobantaitou", "星空网咖"},
            {"goods_list", Json::parse(R"([
              {"goods_name":"农夫山泉矿泉水","xiaoshou_num":12,"shou_price":"2.50","sumje":30},
              {"goods_name":"红牛","xiaoshou_num":6,"shou_price":"6.00","sumje":36},
              {"goods_name":"康师傅红烧牛肉面","xiaoshou_num":5,"shou_price":"10.00","sumje":50}])")}};
  return j.dump();
}

ReceiptData SampleReceiptData(ReceiptKind own, std::time_t now) {
  ReceiptData data;
  Receipts report(nullptr, data.vars, "");  // fills only: no template is read
  report.SetClock([now] { return now; });
  const ReceiptKind other =
      own == ReceiptKind::Sales ? ReceiptKind::ShiftHandover : ReceiptKind::Sales;
  // The kind's own first, so that its variables head the designer's list; then the other kind's
  // and the own again, which keeps that order and leaves the kind's goods lines and header.
  for (ReceiptKind kind : {own, other, own}) {
    if (auto request = JsonParseObject(SampleRequest(kind, now))) report.Fill(*request, kind);
  }
  data.items = report.Items();
  return data;
}

}  // namespace tavro
