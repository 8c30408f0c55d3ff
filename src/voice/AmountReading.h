// Turning amounts and single characters into the sound files that speak them. An amount is read
// the way a cashier says it in Chinese (十, 百, 千 up to four digits, digit by digit from five),
// followed by the fraction exactly as the billing server wrote it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Characters of a written fraction (after the '.') read as written at most. A longer one is read
// with its first kAmountCutDecimals decimals only: an amount from outside must not speak for
// minutes.
constexpr size_t kAmountFractionChars = 4;
constexpr size_t kAmountCutDecimals = 2;

// The reading string of an amount text: digits, 'a' (十), 'b' (百), 'c' (千), '.' and '-', plus
// any other character copied from the written fraction (not spoken). Empty when the text is not a
// number or its whole part is beyond what can be read (more than 18 digits).
std::string AmountReadingString(std::string_view amountText);

// True when the amount's written fraction is longer than kAmountFractionChars, so that its reading
// is cut to kAmountCutDecimals decimals.
bool AmountFractionCut(std::string_view amountText);

// The sound file of one character of a reading string ("11.wav", "十.wav", "点.wav", ...), or ""
// for a character that is not spoken.
std::string ReadingCharFile(char c);

// The files that reading the amount plays, in order.
std::vector<std::string> AmountFiles(std::string_view amountText);

// The file that reading one character of a name queues: digits, letters of either case, '.' and
// '-'; "" for every other character.
std::string ShuzhiFile(uint32_t chr);

}  // namespace tavro
