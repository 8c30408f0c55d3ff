// The one alert that stands for many when the screen holds no more: its caption counts them, a
// first line gives the total of every payment it stands for, and each further line names one (a
// payment by its type, amount and order number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace tavro {

// Lines a merged alert lists at most: the latest ones. A burst of payments must not make each new
// one cost more than the last.
constexpr size_t kMergedAlertLines = 30;
// Digits of an amount's whole part that the total takes in: a longer one counts as unreadable, so
// that no sum of a burst can overflow.
constexpr size_t kTotalAmountDigits = 12;

// "N 笔新收款".
std::string MergedAlertCaption(size_t count);

// One alert as a merged alert lists it.
struct AlertSummary {
  std::string line;
  bool payment = false;          // a payment alert ("微信收款:…" with an "订单号:" line)
  std::optional<int64_t> cents;  // a payment's amount, when it reads as one
};

// A payment alert ("微信收款:12.50元" / "订单号:X" / "支付时间:…") gives "微信 12.50元  订单号:X";
// any other alert its text on one line.
AlertSummary SummarizeAlert(const std::string& text);
// An amount as alerts show it ("12.50元", "-3元") in cents; nothing when it is not one (empty, cut
// short with "…", more than two decimals or kTotalAmountDigits whole digits).
std::optional<int64_t> AmountCents(const std::string& text);
// Cents as alerts show an amount: "1234.50元".
std::string CentsText(int64_t cents);

// A merged alert's list: the latest kMergedAlertLines lines, how many alerts it stands for and the
// total of all their payments. Adding one appends its line and drops the oldest past the bound.
class MergedAlert {
 public:
  void Add(AlertSummary alert);
  size_t Total() const { return total_; }
  size_t Payments() const { return payments_; }
  int64_t PaidCents() const { return cents_; }
  const std::deque<std::string>& Lines() const { return lines_; }
  // "N 笔新收款", N counting every alert merged.
  std::string Caption() const { return MergedAlertCaption(total_); }
  // "全部 P 笔收款合计:X元" over every payment merged (also those no longer listed; those whose
  // amount cannot be read are named apart), then "共 N 笔，列出最近 30 笔" once older lines were
  // dropped, then one line per alert listed, the newest first.
  std::string Text() const;
  // Rows the text takes.
  size_t Rows() const;

 private:
  std::deque<std::string> lines_;
  size_t total_ = 0;
  size_t payments_ = 0;
  size_t unreadable_ = 0;  // payments whose amount is not in cents_
  int64_t cents_ = 0;
};

}  // namespace tavro
