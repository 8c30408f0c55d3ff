#include "station/MergedAlert.h"

#include <vector>

namespace tavro {
namespace {

constexpr std::string_view kOrderLabel = "订单号:";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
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

std::string AlertSummaryLine(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind(kOrderLabel, 0) != 0) continue;
    const size_t colon = lines[0].find(':');
    const std::string amount = colon == std::string::npos ? lines[0] : lines[0].substr(colon + 1);
    return lines[i] + "  " + amount;
  }
  std::string joined;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!joined.empty()) joined += "  ";
    joined += line;
  }
  return joined;
}

void MergedAlert::Add(std::string line) {
  ++total_;
  lines_.push_back(std::move(line));
  if (lines_.size() > kMergedAlertLines) lines_.pop_front();
}

std::string MergedAlert::Text() const {
  std::string text;
  if (total_ > lines_.size()) text = "共 " + std::to_string(total_) + " 笔";
  for (const std::string& line : lines_) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace tavro
