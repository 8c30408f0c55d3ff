#include "voice/AmountReading.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace tavro {
namespace {

// Decimal number as a cashier's system reads it: optional blanks around, optional sign, digits
// with an optional '.' fraction and exponent. Hex, "inf" and "nan" are not amounts.
std::optional<double> ParseAmount(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
    return std::nullopt;
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return negative ? -value : value;
}

char Digit(int64_t d) {
  return static_cast<char>('0' + d);
}

// 10..99: the tens digit is always spoken (一十二), the units digit unless it is 0.
void TwoDigits(int64_t n, std::string& out) {
  out += Digit(n / 10);
  out += 'a';
  if (n % 10 != 0) out += Digit(n % 10);
}

// 100..999: a zero inside is spoken once (一百零五), never at the end (一百).
void ThreeDigits(int64_t n, std::string& out) {
  int64_t r = n % 100;
  out += Digit(n / 100);
  out += 'b';
  if (r >= 10) {
    TwoDigits(r, out);
  } else if (r > 0) {
    out += '0';
    out += Digit(r);
  }
}

// 1000..9999.
void FourDigits(int64_t n, std::string& out) {
  int64_t r = n % 1000;
  out += Digit(n / 1000);
  out += 'c';
  if (r >= 100) {
    ThreeDigits(r, out);
  } else if (r >= 10) {
    out += '0';
    TwoDigits(n % 100, out);
  } else if (r > 0) {
    out += '0';
    out += Digit(r);
  }
}

// The written fraction from its '.', as it is read: whole up to kAmountFractionChars characters,
// else its first kAmountCutDecimals decimals, or nothing when those are zeros (10.00 has no 点).
std::string_view ReadFraction(std::string_view amountText) {
  const size_t dot = amountText.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view fraction = amountText.substr(dot);
  if (fraction.size() - 1 <= kAmountFractionChars) return fraction;
  fraction = fraction.substr(0, 1 + kAmountCutDecimals);
  if (fraction.find_first_not_of('0', 1) == std::string_view::npos) return {};
  return fraction;
}

}  // namespace

bool AmountFractionCut(std::string_view amountText) {
  const size_t dot = amountText.find('.');
  return dot != std::string_view::npos && amountText.size() - dot - 1 > kAmountFractionChars;
}

std::string AmountReadingString(std::string_view amountText) {
  std::optional<double> value = ParseAmount(amountText);
  if (!value) return {};
  double magnitude = std::fabs(*value);
  if (magnitude >= 1e18) return {};
  auto whole = static_cast<int64_t>(std::trunc(magnitude));

  std::string reading;
  std::string digits = std::to_string(whole);
  switch (digits.size()) {
    case 2:
      TwoDigits(whole, reading);
      break;
    case 3:
      ThreeDigits(whole, reading);
      break;
    case 4:
      FourDigits(whole, reading);
      break;
    default:  // one digit, or five and more: digit by digit
      reading = digits;
      break;
  }
  // The fraction is spoken exactly as written (12.50 ends in 五零), but only when it is not zero
  // (10.00 has no 点).
  if (magnitude > static_cast<double>(whole)) reading += ReadFraction(amountText);
  if (*value < 0) reading.insert(reading.begin(), '-');
  return reading;
}

std::string ReadingCharFile(char c) {
  if (c >= '0' && c <= '9') return std::string(2, c) + ".wav";
  switch (c) {
    case '-':
      return "jd.wav";
    case '.':
      return "点.wav";
    case 'a':
      return "十.wav";
    case 'b':
      return "百.wav";
    case 'c':
      return "千.wav";
    default:
      return {};
  }
}

std::vector<std::string> AmountFiles(std::string_view amountText) {
  std::vector<std::string> files;
  for (char c : AmountReadingString(amountText)) {
    std::string file = ReadingCharFile(c);
    if (!file.empty()) files.push_back(std::move(file));
  }
  return files;
}

std::string ShuzhiFile(uint32_t chr) {
  if (chr >= '0' && chr <= '9') return std::string(2, static_cast<char>(chr)) + ".wav";
  if (chr >= 'A' && chr <= 'Z') chr += 'a' - 'A';
  if (chr >= 'a' && chr <= 'z') return std::string(1, static_cast<char>(chr)) + ".wav";
  if (chr == '-') return "jd.wav";
  if (chr == '.') return "点.wav";
  return {};
}

}  // namespace tavro
