// The one alert that stands for many when the screen holds no more: its caption counts them and
// each of its lines names one (a payment by its order number and amount).
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace tavro {

// Lines a merged alert lists at most: the latest ones. A burst of payments must not make each new
// one cost more than the last.
constexpr size_t kMergedAlertLines = 30;

// "N 笔新收款".
std::string MergedAlertCaption(size_t count);

// One alert's line in the merged list: "订单号:X  12.50元" for a payment alert (its first line
// ends with the amount, another line starts with "订单号:"); any other alert's text on one line.
std::string AlertSummaryLine(const std::string& text);

// A merged alert's list: the latest kMergedAlertLines lines and how many alerts it stands for.
// Adding one appends its line and drops the oldest past the bound.
class MergedAlert {
 public:
  void Add(std::string line);
  size_t Total() const { return total_; }
  const std::deque<std::string>& Lines() const { return lines_; }
  // "N 笔新收款", N counting every alert merged.
  std::string Caption() const { return MergedAlertCaption(total_); }
  // One line per alert listed; when older ones were dropped, a first line "共 N 笔" says how many
  // there were in all.
  std::string Text() const;
  // Rows the text takes.
  size_t Rows() const { return lines_.size() + (total_ > lines_.size() ? 1 : 0); }

 private:
  std::deque<std::string> lines_;
  size_t total_ = 0;
};

}  // namespace tavro
