#include "voice/AmountReading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

struct AmountCase {
  const char* text;
  const char* reading;
  std::vector<std::string> files;
};

// The worked examples every station must read the same way.
const AmountCase kWorkedExamples[] = {
    {"0.5", "0.5", {"00.wav", "点.wav", "55.wav"}},
    {"0.01", "0.01", {"00.wav", "点.wav", "00.wav", "11.wav"}},
    {"7", "7", {"77.wav"}},
    {"10", "1a", {"11.wav", "十.wav"}},
    {"10.00", "1a", {"11.wav", "十.wav"}},
    {"12.50", "1a2.50", {"11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "00.wav"}},
    {"99.9", "9a9.9", {"99.wav", "十.wav", "99.wav", "点.wav", "99.wav"}},
    {"100", "1b", {"11.wav", "百.wav"}},
    {"105", "1b05", {"11.wav", "百.wav", "00.wav", "55.wav"}},
    {"110", "1b1a", {"11.wav", "百.wav", "11.wav", "十.wav"}},
    {"1000", "1c", {"11.wav", "千.wav"}},
    {"1001", "1c01", {"11.wav", "千.wav", "00.wav", "11.wav"}},
    {"1010", "1c01a", {"11.wav", "千.wav", "00.wav", "11.wav", "十.wav"}},
    {"1100", "1c1b", {"11.wav", "千.wav", "11.wav", "百.wav"}},
    {"2003.07", "2c03.07", {"22.wav", "千.wav", "00.wav", "33.wav", "点.wav", "00.wav", "77.wav"}},
    {"9999", "9c9b9a9", {"99.wav", "千.wav", "99.wav", "百.wav", "99.wav", "十.wav", "99.wav"}},
    {"12345", "12345", {"11.wav", "22.wav", "33.wav", "44.wav", "55.wav"}},
    {"100000.5",
     "100000.5",
     {"11.wav", "00.wav", "00.wav", "00.wav", "00.wav", "00.wav", "点.wav", "55.wav"}},
};

// Further cases of the rules: teens keep their leading one, zeros inside are spoken once and never
// at the end, a written fraction of zero has no 点, signs and texts that are not amounts.
const AmountCase kRuleCases[] = {
    {"12", "1a2", {"11.wav", "十.wav", "22.wav"}},
    {"20", "2a", {"22.wav", "十.wav"}},
    {"12.", "1a2", {"11.wav", "十.wav", "22.wav"}},
    {"112", "1b1a2", {"11.wav", "百.wav", "11.wav", "十.wav", "22.wav"}},
    {"1015", "1c01a5", {"11.wav", "千.wav", "00.wav", "11.wav", "十.wav", "55.wav"}},
    {"1020", "1c02a", {"11.wav", "千.wav", "00.wav", "22.wav", "十.wav"}},
    {"1105", "1c1b05", {"11.wav", "千.wav", "11.wav", "百.wav", "00.wav", "55.wav"}},
    {"10000", "10000", {"11.wav", "00.wav", "00.wav", "00.wav", "00.wav"}},
    {"0", "0", {"00.wav"}},
    {"0.50", "0.50", {"00.wav", "点.wav", "55.wav", "00.wav"}},
    {" 5 ", "5", {"55.wav"}},
    {"+5", "5", {"55.wav"}},
    {"-12.50", "-1a2.50", {"jd.wav", "11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "00.wav"}},
    {"-0.5", "-0.5", {"jd.wav", "00.wav", "点.wav", "55.wav"}},
    {"3000000000",
     "3000000000",
     {"33.wav", "00.wav", "00.wav", "00.wav", "00.wav", "00.wav", "00.wav", "00.wav", "00.wav",
      "00.wav"}},
    {"", "", {}},
    {"abc", "", {}},
    {"12元", "", {}},
    {"0x10", "", {}},
    {"nan", "", {}},
    {"inf", "", {}},
    {"1e30", "", {}},
};

// A written fraction is read as written up to four characters; a longer one (an amount from
// outside that would speak for minutes) is read with its first two decimals only.
const AmountCase kLongFractions[] = {
    {"0.1234", "0.1234", {"00.wav", "点.wav", "11.wav", "22.wav", "33.wav", "44.wav"}},
    {"0.12345", "0.12", {"00.wav", "点.wav", "11.wav", "22.wav"}},
    {"12.50000", "1a2.50", {"11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "00.wav"}},
    {"1.000001", "1", {"11.wav"}},
    {"-3.14159", "-3.14", {"jd.wav", "33.wav", "点.wav", "11.wav", "44.wav"}},
};

void ExpectReads(const AmountCase& c) {
  SCOPED_TRACE(std::string("amount text \"") + c.text + "\"");
  EXPECT_EQ(AmountReadingString(c.text), c.reading);
  EXPECT_EQ(AmountFiles(c.text), c.files);
}

TEST(AmountReading, WorkedExamples) {
  for (const AmountCase& c : kWorkedExamples) ExpectReads(c);
}

TEST(AmountReading, RuleCases) {
  for (const AmountCase& c : kRuleCases) ExpectReads(c);
}

TEST(AmountReading, LongFractionsAreReadWithTwoDecimals) {
  for (const AmountCase& c : kLongFractions) ExpectReads(c);
  for (const AmountCase& c : kWorkedExamples) EXPECT_FALSE(AmountFractionCut(c.text)) << c.text;
  EXPECT_TRUE(AmountFractionCut("0.12345"));

  // "1.5" and 3,000 digits: four files, not three thousand.
  const std::string pentest = "1.5" + std::string(3000, '9');
  EXPECT_TRUE(AmountFractionCut(pentest));
  EXPECT_EQ(AmountFiles(pentest),
            (std::vector<std::string>{"11.wav", "点.wav", "55.wav", "99.wav"}));
  // A megabyte of digits after the point is no longer to read than two decimals.
  const std::string mega = "8." + std::string(size_t{1} << 20, '3');
  EXPECT_EQ(AmountReadingString(mega), "8.33");
  // A megabyte of digits before it is beyond what can be read at all.
  EXPECT_EQ(AmountReadingString(std::string(size_t{1} << 20, '4') + ".5"), "");
}

TEST(AmountReading, CharactersOfTheReadingString) {
  EXPECT_EQ(ReadingCharFile('a'), "十.wav");
  EXPECT_EQ(ReadingCharFile('b'), "百.wav");
  EXPECT_EQ(ReadingCharFile('c'), "千.wav");
  EXPECT_EQ(ReadingCharFile('-'), "jd.wav");
  EXPECT_EQ(ReadingCharFile('.'), "点.wav");
  EXPECT_EQ(ReadingCharFile('4'), "44.wav");
  EXPECT_EQ(ReadingCharFile('e'), "");
  EXPECT_EQ(ReadingCharFile(' '), "");
}

TEST(AmountReading, CharacterTable) {
  struct {
    uint32_t chr;
    const char* file;
  } const cases[] = {
      {'-', "jd.wav"}, {'.', "点.wav"}, {'0', "00.wav"}, {'5', "55.wav"}, {'9', "99.wav"},
      {'A', "a.wav"},  {'a', "a.wav"},  {'B', "b.wav"},  {'b', "b.wav"},  {'c', "c.wav"},
      {'Z', "z.wav"},  {'z', "z.wav"},  {' ', ""},       {'#', ""},       {'=', ""},
      {'/', ""},       {':', ""},       {'@', ""},       {'[', ""},       {'`', ""},
      {'{', ""},       {0, ""},         {0xB5, ""},      {0xC1, ""},      {0x53F7, ""},  // 号
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chr);
    EXPECT_EQ(ShuzhiFile(c.chr), c.file);
  }
}

}  // namespace
}  // namespace tavro
