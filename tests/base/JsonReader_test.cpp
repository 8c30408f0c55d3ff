// The reader of outside JSON texts: what it accepts beyond strict JSON, what stays refused, the
// nesting limit, large objects, duplicate keys and key order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/Json.h"

namespace tavro {
namespace {

std::string Nested(int depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonReader, AcceptedTextsAndTheirValues) {
  struct Case {
    std::string text, dump;
  } cases[] = {
      // trailing commas
      {"[1,2,]", "[1,2]"},
      {R"({"a":1,})", R"({"a":1})"},
      {R"({"a":[1,{"b":[],},],} )", R"({"a":[1,{"b":[]}]})"},
      {"[ 1 , ]", "[1]"},
      // raw control characters inside strings are read as themselves
      {"\"a\nb\"", R"("a\nb")"},
      {"{\"Msg\":\"line1\r\nline2\t\x01\"}", R"({"Msg":"line1\r\nline2\t\u0001"})"},
      {std::string("[\"a\0b\"]", 7), R"(["a\u0000b"])"},
      // comments, as before
      {"/* head */ {\"a\" // note\n : 1 /**/}", R"({"a":1})"},
      {"1 // to the end", "1"},
      // a byte-order mark before, a NUL after the value
      {"\xEF\xBB\xBF[1]", "[1]"},
      {std::string("{\"a\":1}\0", 8), R"({"a":1})"},
      {std::string("1\0 what follows", 16), "1"},
      // numbers keep their kind
      {"[-0,18446744073709551615,18446744073709551616,-9223372036854775808,1e-400,2.5E3]",
       "[0,18446744073709551615,1.8446744073709552e+19,-9223372036854775808,0.0,2500.0]"},
      // escapes and UTF-8
      {R"("\u4e2d\ud83d\ude00\"\\\/\b\f\n\r\t")", "\"中😀\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"吧台\"", "\"吧台\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = JsonParse(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dump(), c.dump);
    // What the reader gives reads back as strict JSON to the same value.
    auto strict = nlohmann::ordered_json::parse(v->dump(), nullptr, false);
    ASSERT_FALSE(strict.is_discarded());
    EXPECT_EQ(strict.dump(), c.dump);
  }
}

TEST(JsonReader, OtherFaultsStayNotJson) {
  const std::string cases[] = {"",
                               " ",
                               "[,]",
                               "[1,,]",
                               "{,}",
                               ",",
                               "[1,]]",
                               "[1 2]",
                               "{\"a\" 1}",
                               "{\"a\":1,,}",
                               "{a:1}",
                               "'a'",
                               "01",
                               "1.",
                               ".5",
                               "+1",
                               "-",
                               "NaN",
                               "1e400",
                               "-1e400",
                               "tru",
                               "nul",
                               "[1]x",
                               "{\"a\":1}}",
                               "\"open",
                               "\"\\x\"",
                               "\"\\ud800\"",
                               "\"\\udc00x\"",
                               "\"\\u12\"",
                               "\"\xC0\xAF\"",
                               "\"\xED\xA0\x80\"",
                               "\"\xF4\x90\x80\x80\"",
                               "\"\xE4\xB8\"",
                               "1 /",
                               "/* open",
                               "[1 /* a */",
                               std::string("[\0]", 3)};
  for (const auto& text : cases) {
    EXPECT_FALSE(JsonParse(text)) << text;
    // Strict JSON refuses these too: leniency reaches no further than asked.
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false, true).is_discarded()) << text;
  }
}

TEST(JsonReader, NestingLimit) {
  struct Case {
    int depth;
    bool read;
  } cases[] = {{kJsonMaxDepth, true}, {kJsonMaxDepth + 1, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    auto arrays = JsonParse(Nested(c.depth, "[", "1", "]"));
    auto objects = JsonParse(Nested(c.depth, "{\"a\":", "{}", "}"));
    EXPECT_EQ(arrays.has_value(), c.read);
    // "{}" inside: one level more than the wrapping objects
    EXPECT_EQ(objects.has_value(), c.read && c.depth < kJsonMaxDepth);
    if (arrays) {
      // Everything done with a value this deep stays within the stack: rendering, copies.
      Json copy = *arrays;
      EXPECT_EQ(JsonAsciiDump(copy), Nested(c.depth, "[", "1", "]"));
      EXPECT_EQ(JsonAsText(&copy).size(), 2 * static_cast<size_t>(c.depth) + 1);
    }
  }
  // Unclosed and mixed deep texts are refused as quickly.
  EXPECT_FALSE(JsonParse(std::string(100000, '[')));
  EXPECT_FALSE(JsonParse(Nested(100000, "{\"a\":[", "", "]}")));
}

TEST(JsonReader, SevenHundredThousandKeysInOrder) {
  constexpr int kKeys = 700000;
  std::string text = "{";
  char member[32];
  for (int i = 0; i < kKeys; ++i) {
    std::snprintf(member, sizeof member, "\"k%07d\":%d,", i, i);
    text += member;
  }
  text += "\"k0000001\":\"again\"}";  // a key read before: keeps its place, takes this value
  ASSERT_GT(text.size(), 11u << 20);
  auto v = JsonParseObject(text);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(JsonInt(*v, "k0350000"), 350000);
  EXPECT_EQ(JsonText(*v, "k0000001"), "again");
  EXPECT_FALSE(JsonMember(*v, "k0700000"));
  int i = 0;
  bool inOrder = true;
  for (auto it = v->begin(); it != v->end(); ++it, ++i) {
    std::snprintf(member, sizeof member, "k%07d", i);
    inOrder = inOrder && it.key() == member;
  }
  EXPECT_TRUE(inOrder);
}

TEST(JsonReader, DuplicateKeysAsBefore) {
  // Before: the first place and the last value, as nlohmann's ordered_json reads them.
  std::string large = "{";
  for (int i = 0; i < 40; ++i) large += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  large += "\"m3\":{\"x\":1},\"m3\":[5]}";
  const std::string cases[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"b":2,"a":[5],"c":{"d":1,"d":{"e":2}}})",
      large,
  };
  for (const auto& text : cases) {
    auto v = JsonParse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->dump(), nlohmann::ordered_json::parse(text).dump());
  }
}

TEST(JsonReader, KeyOrderKeptWhenRenderedAsText) {
  const std::string inner = R"({"z":1,"a":{"y":"中","b":[3,{"q":1,"c":2}]},"m":null})";
  auto v = JsonParseObject(R"({"Msg":)" + inner + "}");
  ASSERT_TRUE(v);
  EXPECT_EQ(JsonText(*v, "Msg"), inner);
  EXPECT_EQ(JsonAsciiDump(*JsonMember(*v, "Msg")),
            R"({"z":1,"a":{"y":"\u4e2d","b":[3,{"q":1,"c":2}]},"m":null})");
}

// Objects built and changed by the program: the index follows every change.
TEST(JsonReader, LargeObjectEditedStaysFindable) {
  Json o = Json::object();
  for (int i = 0; i < 100; ++i) o["k" + std::to_string(i)] = i;
  o.erase("k10");
  o.erase(o.find("k50"));
  o["k10"] = "back";
  Json copy = o;
  Json moved = std::move(copy);
  for (const Json* j : {&o, &moved}) {
    EXPECT_EQ(j->size(), 99u);
    EXPECT_EQ(JsonInt(*j, "k99"), 99);
    EXPECT_EQ(JsonInt(*j, "k11"), 11);
    EXPECT_FALSE(JsonMember(*j, "k50"));
    EXPECT_EQ(JsonText(*j, "k10"), "back");
    EXPECT_EQ(std::prev(j->end()).key(), "k10");  // added again: last
    EXPECT_EQ(j->begin().key(), "k0");
  }
  o.clear();
  o["x"] = 1;
  EXPECT_EQ(JsonInt(o, "x"), 1);
  EXPECT_EQ(o.size(), 1u);
}

}  // namespace
}  // namespace tavro
