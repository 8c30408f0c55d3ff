/*
 * Checks the parsing of JSON text into an object, typed reads that give an empty or zero value
 * where a member is missing or does not fit, and rendering as pure ASCII. Each test builds its own
 * values, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Json.h"

namespace tavro {
namespace {

TEST(Json, NotJsonGivesNoObject) {
  EXPECT_FALSE(JsonParseObject("not json"));
  // Valid JSON, but its top level is an array, so it is refused just like broken text.
  EXPECT_FALSE(JsonParseObject("[1,2]"));
  EXPECT_FALSE(JsonParseObject(""));
  EXPECT_TRUE(JsonParseObject(R"({"a":1})"));
}

TEST(Json, LenientReadingTable) {
  auto o = *JsonParseObject(R"({"i":7,"neg":-3,"f":12.5,"f2":12.4,"s":"abc","si":"42","sf":"1.5",
    "t":true,"fa":false,"n":null,"zero":0,"szero":"0","empty":"","arr":[1],"obj":{"k":"v"},
    "big":12345678901})");
  // The text "0" is true while the number 0 is false, and the literal true reads as the integer 1
  // but as the number 0.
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
  // The slash and DEL (0x7f) are escaped as well, though strict JSON allows both to stand raw in a
  // string.
  EXPECT_EQ(
      JsonAsciiDump(a),
      R"([{"name":"\u6253\u5370\u673a\/1"},{"name":"q\"\\\b\t\n\f\r\u0001\u007f\ud83d\ude00"}])");
  EXPECT_EQ(JsonAsciiDump(Json::array()), "[]");
}

}  // namespace
}  // namespace tavro
