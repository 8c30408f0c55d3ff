/*
 * Checks text conversion between UTF-8, a selectable narrow code page and UTF-16, the difference
 * of two 32-bit ticks, and lenient reading and ASCII rendering of JSON. The code page outlives a
 * test: the first test expects GBK without setting it, so a test that selects another must put GBK
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/Json.h"
#include "base/Narrow.h"
#include "base/Tick.h"

namespace tavro {
namespace {

TEST(Narrow, GbkRoundTripAndReplacement) {
  EXPECT_EQ(Utf8ToNarrow("abc"), "abc");
  EXPECT_EQ(Utf8ToNarrow("吧台"), "\xB0\xC9\xCC\xA8");  // GBK bytes
  EXPECT_EQ(NarrowToUtf8("\xB0\xC9\xCC\xA8"), "吧台");
  // Characters GBK cannot hold become '?', one per character, and the rest survives.
  EXPECT_EQ(ThroughCodePage("a😀b한c"), "a?b?c");
  EXPECT_EQ(ThroughCodePage("x\xFFy"), "x?y");  // not UTF-8
  EXPECT_EQ(NarrowToUtf8("x\x81"), "x?");       // lead byte without its trail
  // The length is passed because a C string would end at the NUL, which has to come through.
  EXPECT_EQ(Utf8ToNarrow(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Narrow, OtherCodePageAndUtf16) {
  SetCodePage("BIG5");
  EXPECT_EQ(ThroughCodePage("吧台"), "吧台");
  EXPECT_EQ(ThroughCodePage("吧台台湾"), "吧台台?");  // 湾 is simplified only
  // GBK is back before the unknown name is tried, so the check after the throw also shows that a
  // refused change leaves the selected code page as it was.
  SetCodePage("GBK");
  EXPECT_THROW(SetCodePage("NO-SUCH-CODEPAGE"), std::invalid_argument);
  EXPECT_EQ(CodePage(), "GBK");
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le("中😀x")), "中😀x");
}

TEST(Tick, DifferenceAcrossTheWrap) {
  // Across the wrap the expected value is UINT32_MAX - a + b: from UINT32_MAX - 10 to 5 that is 10
  // + 5 = 15, where plain unsigned subtraction would give 16.
  struct {
    uint32_t a, b, diff;
  } cases[] = {{0, 0, 0}, {100, 1100, 1000}, {UINT32_MAX - 10, 5, 15}, {UINT32_MAX, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(TickDiff(c.a, c.b), c.diff) << c.a << " " << c.b;
  uint32_t t0 = SteadyTick();
  EXPECT_LT(TickDiff(t0, SteadyTick()), 1000u);
}

TEST(Json, NotJsonGivesNoObject) {
  EXPECT_FALSE(JsonParseObject("not json"));
  EXPECT_FALSE(JsonParseObject("[1,2]"));
  EXPECT_FALSE(JsonParseObject(""));
  EXPECT_TRUE(JsonParseObject(R"({"a":1})"));
}

TEST(Json, LenientReadingTable) {
  auto o = *JsonParseObject(R"({"i":7,"neg":-3,"f":12.5,"f2":12.4,"s":"abc","si":"42","sf":"1.5",
    "t":true,"fa":false,"n":null,"zero":0,"szero":"0","empty":"","arr":[1],"obj":{"k":"v"},
    "big":12345678901})");
  // A fraction is rounded to the integer, not cut: 12.5 gives 13 and 12.4 gives 12. The text "1.5"
  // reads as the number 1.5 but as the integer 0.
  struct Case {
    const char* key;
    std::string text;
    int64_t integer;
    double number;
    bool boolean;
  } cases[] = {
      {"missing", "", 0, 0, false},
      {"i", "7", 7, 7, true},
      {"neg", "-3", -3, -3, true},
      {"f", "12.5", 13, 12.5, true},
      {"f2", "12.4", 12, 12.4, true},
      {"s", "abc", 0, 0, true},
      {"si", "42", 42, 42, true},
      {"sf", "1.5", 0, 1.5, true},
      {"t", "true", 1, 0, true},
      {"fa", "false", 0, 0, false},
      {"n", "", 0, 0, false},
      {"zero", "0", 0, 0, false},
      {"szero", "0", 0, 0, true},
      {"empty", "", 0, 0, false},
      {"arr", "[1]", 0, 0, false},
      {"obj", "{\"k\":\"v\"}", 0, 0, false},
      {"big", "12345678901", 12345678901, 12345678901, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(JsonText(o, c.key), c.text);
    EXPECT_EQ(JsonInt(o, c.key), c.integer);
    EXPECT_DOUBLE_EQ(JsonNumber(o, c.key), c.number);
    EXPECT_EQ(JsonBool(o, c.key), c.boolean);
  }
  EXPECT_EQ(JsonText(Json::array(), "x"), "");  // not an object: every key is missing
}

TEST(Json, AsciiDump) {
  Json a = Json::array();
  a.push_back({{"name", "打印机/1"}});
  a.push_back({{"name", std::string("q\"\\\b\t\n\f\r\x01\x7f😀")}});
  EXPECT_EQ(
      JsonAsciiDump(a),
      R"([{"name":"\u6253\u5370\u673a\/1"},{"name":"q\"\\\b\t\n\f\r\u0001\u007f\ud83d\ude00"}])");
  EXPECT_EQ(JsonAsciiDump(Json::array()), "[]");
}

}  // namespace
}  // namespace tavro
