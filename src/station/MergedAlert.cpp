/*
 * Condenses single alerts into one line each and merges them into one text with a total.
 * SummarizeAlert yields the line and, for a payment, its amount; MergedAlert::Add counts every
 * alert but keeps only the latest lines, and Text puts totals and lines together. Amounts are
 * whole cents throughout, so sums carry no rounding error.
 */
#include "station/MergedAlert.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace tavro {
namespace {

constexpr std::string_view kOrderLabel = "订单号:";
constexpr std::string_view kPaidLabel = "收款:";
constexpr std::string_view kYuan = "元";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // The "<=" makes empty text yield one empty line, so the result is never empty; SummarizeAlert
  // reads the first line without checking.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::string MergedAlertCaption(size_t count) {
  return std::to_string(count) + " 笔新收款";
}

// Reads the amount digit by digit: "-12.5元" loses its unit and sign, 12 and 5 become 1250, and the
// result is -1250. Forms such as ".5", "12." or "1.234" give nullopt.
std::optional<int64_t> AmountCents(const std::string& text) {
  std::string_view s(text);
  if (s.ends_with(kYuan)) s.remove_suffix(kYuan.size());
  const bool negative = s.starts_with('-');
  if (negative) s.remove_prefix(1);
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  // The digit limit bounds how large the cents can grow in the loops below.
  if (whole.empty() || whole.size() > kTotalAmountDigits || fraction.size() > 2)
    return std::nullopt;
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  int64_t cents = 0;
  for (char c : whole) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  for (size_t i = 0; i < 2; ++i) {
    // A missing decimal counts as 0, so "12" and "12.00" give the same value.
    const char c = i < fraction.size() ? fraction[i] : '0';
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    cents = cents * 10 + (c - '0');
  }
  return negative ? -cents : cents;
}

std::string CentsText(int64_t cents) {
  const bool negative = cents < 0;
  // Negated as unsigned because the lowest int64_t has no positive counterpart. For -1205 the
  // magnitude 1205 splits into 12 and 5, padded to "-12.05元".
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string part = std::to_string(magnitude % 100);
  if (part.size() < 2) part.insert(0, "0");
  return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + part + std::string(kYuan);
}

AlertSummary SummarizeAlert(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  const size_t paid = lines[0].find(kPaidLabel);
  // A payment needs the paid label in the first line and a later line starting with the order
  // label. "微信收款:12.50元" followed by "订单号:88" gives "微信 12.50元  订单号:88" and 1250 cents.
  for (size_t i = 1; paid != std::string::npos && i < lines.size(); ++i) {
    if (lines[i].rfind(kOrderLabel, 0) != 0) continue;
    // "微信收款:12.50元": the type before the label, the amount after it.
    const std::string type = lines[0].substr(0, paid);
    const std::string amount = lines[0].substr(paid + kPaidLabel.size());
    return {type + " " + amount + "  " + lines[i], true, AmountCents(amount)};
  }
  // Anything else becomes its non-empty lines joined by two spaces, with no amount.
  std::string joined;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!joined.empty()) joined += "  ";
    joined += line;
  }
  return {joined, false, std::nullopt};
}

void MergedAlert::Add(AlertSummary alert) {
  ++total_;
  if (alert.payment) {
    ++payments_;
    int64_t sum = 0;
    // An unreadable amount, or one that would overflow the sum, leaves the total as it was. It
    // still counts as a payment, and Text states how many were left out.
    if (alert.cents && !__builtin_add_overflow(cents_, *alert.cents, &sum)) {
      cents_ = sum;
    } else {
      ++unreadable_;
    }
  }
  lines_.push_back(std::move(alert.line));
  // One line is added per call, so dropping one is enough to keep the limit.
  if (lines_.size() > kMergedAlertLines) lines_.pop_front();
}

std::string MergedAlert::Text() const {
  std::string text;
  auto add = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
  if (payments_ > 0) {
    std::string line = "全部 " + std::to_string(payments_) + " 笔收款合计:" + CentsText(cents_);
    if (unreadable_ > 0) line += "（其中 " + std::to_string(unreadable_) + " 笔金额不明，未计入）";
    add(line);
  }
  // True only once older lines have been dropped; the totals above still cover them.
  if (total_ > lines_.size())
    add("共 " + std::to_string(total_) + " 笔，列出最近 " + std::to_string(lines_.size()) + " 笔");
  // The newest first: the list scrolls, and what just came in is what the cashier looks for.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) add(*it);
  return text;
}

size_t MergedAlert::Rows() const {
  // Uses the same two conditions as Text for its heading lines; a change to one must be made in
  // the other.
  return lines_.size() + (payments_ > 0 ? 1 : 0) + (total_ > lines_.size() ? 1 : 0);
}

}  // namespace tavro
