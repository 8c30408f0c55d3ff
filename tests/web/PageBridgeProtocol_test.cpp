// The texts the page and the station exchange, and argument reading like the page's engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/PageBridgeProtocol.h"
#include "web/PageFunctionTable.h"

namespace tavro {
namespace {

// Guards the table that the bridge script and the function lookup both work from: the indices
// pinned here must not shift, so inserting or reordering entries ahead of them fails the test.
TEST(PageFunctionTableTest, EachFunctionOnceInBindingOrder) {
  auto table = PageFunctionTable();
  // Where a function stands in the binding order (-1: not in the table). New functions come
  // after the ones pinned here.
  auto position = [&](std::string_view name) -> long {
    // The subtraction gives an index only because the lookup returns a pointer into the table's
    // own storage; a pointer to a copy would make it meaningless.
    const PageFunctionInfo* f = FindPageFunction(table, name);
    return f ? f - table.data() : -1;
  };
  EXPECT_EQ(position("JsMoveFrm"), 0);
  EXPECT_EQ(position("JsGetExeStr"), 4);
  EXPECT_EQ(position("JsWriteSetConfigIni"), 21);
  ASSERT_EQ(position("JsPrintReport"), 3);
  EXPECT_EQ(table[3].declaredArgs, 3);
  // Duplicates collapse in the set, so its size matches the table's only when no name occurs
  // twice.
  std::set<std::string_view> names;
  for (const auto& f : table) {
    names.insert(f.name);
    // A function never reads more arguments than it declares.
    EXPECT_LE(static_cast<int>(f.argKinds.size()), f.declaredArgs) << f.name;
    // Each has its work: a value at once, or an answer it gives itself.
    EXPECT_NE(f.run == nullptr, f.start == nullptr) << f.name;
  }
  EXPECT_EQ(names.size(), table.size());
  // Lookup is case-sensitive, as names are in JavaScript.
  EXPECT_EQ(FindPageFunction(table, "jsgetexestr"), nullptr);
}

// Two tokens drawn in a row must differ, and so must the heads built from them, since the head is
// what tells one bridge's messages from another's.
TEST(BridgeProtocolTest, TokensAreFreshHex) {
  std::string a = NewBridgeToken(), b = NewBridgeToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_NE(BridgeHead(a), BridgeHead(b));
}

TEST(BridgeProtocolTest, ScriptDefinesEveryFunctionWithItsParameters) {
  // A fixed token instead of a fresh one lets the expected script text be spelled out below.
  const std::string head = BridgeHead("00FF");
  const std::vector<std::string> origins{"http://cafe:8080", "file:///opt/cafe/"};
  const std::string script =
      BuildBridgeScript(PageFunctionTable(), head, origins, DialogHead("00FF"));
  // Documents of other origins leave before the heads are kept.
  const size_t check =
      script.find(R"(if (!["http:\/\/cafe:8080", "file:\/\/\/opt\/cafe\/"].some()");
  ASSERT_NE(check, std::string::npos) << script;
  EXPECT_LT(check, script.find("tavro-bridge:00FF:"));
  EXPECT_LT(check, script.find("tavro-dialog:00FF:"));
  EXPECT_NE(script.find("function JsPrintReport(a0, a1, a2) { return call(\"JsPrintReport\", "
                        "\"tit\", arguments); }"),
            std::string::npos);
  EXPECT_NE(script.find("function JsGetExeStr() {"), std::string::npos);
  // JsMoveFrm declares two parameters yet passes an empty string after its name, so that string's
  // length does not follow the parameter count.
  EXPECT_NE(script.find("function JsMoveFrm(a0, a1) { return call(\"JsMoveFrm\", \"\","),
            std::string::npos);
  // The head's control character is written as an escape, never raw.
  EXPECT_NE(script.find("\"\\u0001tavro-bridge:00FF:\""), std::string::npos);
  EXPECT_EQ(script.find('\x01'), std::string::npos);
}

// A message without the exact head is NotOurs, even if only the token differs (AC against AB).
// Once the head matches, bad JSON, a non-object, a missing or non-string name, or args that are no
// array make it Broken.
TEST(BridgeProtocolTest, ReadsRequests) {
  const std::string head = BridgeHead("AB");
  using K = BridgeRequest::Kind;
  struct Case {
    std::string message;
    K kind;
    std::string name;
    std::string args;
    // The default lets rows leave the origin out; a request with no origin, or with a non-string
    // one such as 7, is still a Call with an empty origin.
    std::string origin = "";
  } cases[] = {
      {"hello", K::NotOurs, "", ""},
      {"", K::NotOurs, "", ""},
      {BridgeHead("AC") + R"({"name":"JsGetExeStr","args":[]})", K::NotOurs, "", ""},
      {head + R"({"name":"JsReadIni","args":["节","键"]})", K::Call, "JsReadIni", R"(["节","键"])"},
      {head + R"({"name":"JsMinFrm"})", K::Call, "JsMinFrm", "[]"},
      {head + R"({"name":"JsMinFrm","origin":"http://cafe"})", K::Call, "JsMinFrm", "[]",
       "http://cafe"},
      {head + R"({"name":"JsMinFrm","origin":7})", K::Call, "JsMinFrm", "[]"},
      {head + R"({"args":[1]})", K::Broken, "", ""},
      {head + R"({"name":5,"args":[]})", K::Broken, "", ""},
      {head + R"({"name":"X","args":"a"})", K::Broken, "", ""},
      {head + "not json", K::Broken, "", ""},
      {head + "[1,2]", K::Broken, "", ""},
  };
  for (const auto& c : cases) {
    BridgeRequest r = ParseBridgeRequest(c.message, head);
    EXPECT_EQ(r.kind, c.kind) << c.message;
    if (c.kind == K::Call) {
      EXPECT_EQ(r.call.name, c.name);
      // Both sides are compared as parsed JSON, so spacing does not matter; a request without args
      // must yield an empty array.
      EXPECT_EQ(r.call.args, Json::parse(c.args));
      EXPECT_EQ(r.call.origin, c.origin);
    }
    if (c.kind == K::Broken) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(BridgeProtocolTest, AnswersArePlainAsciiAndTextEndsAtNul) {
  // Undefined leaves out the "v" key, which keeps it distinct from empty text two lines down.
  EXPECT_EQ(BridgeAnswer(PageValue::Undefined()), "{}");
  EXPECT_EQ(BridgeAnswer(PageValue::True()), R"({"v":true})");
  EXPECT_EQ(BridgeAnswer(PageValue::Text("")), R"({"v":""})");
  EXPECT_EQ(BridgeAnswer(PageValue::Text("kl")), R"({"v":"kl"})");
  // The explicit length 5 keeps the NUL and "cd" in the input; a plain literal would already end
  // at "ab" and prove nothing about the cut.
  EXPECT_EQ(BridgeAnswer(PageValue::Text(std::string("ab\0cd", 5))), R"({"v":"ab"})");
  EXPECT_EQ(BridgeAnswer(PageValue::Text("中\"/\r\n😀")), R"({"v":"\u4e2d\"\/\r\n\ud83d\ude00"})");
  auto parsed = JsonParse(BridgeAnswer(PageValue::Text("中文😀")));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["v"], "中文😀");
  EXPECT_EQ(BridgeErrorAnswer("bad \"x\""), R"({"e":"bad \"x\""})");
}

// The fraction is dropped toward zero, then the value wraps modulo 2^32 into the signed range:
// 4294967379 - 4294967296 = 83, and 2147483648 becomes the lowest int32. NaN and the infinities
// give 0.
TEST(BridgeProtocolTest, IntegersConvertLikeToInt32) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {0, 0},
      {83, 83},
      {-1.9, -1},
      {1.9, 1},
      {2147483647, 2147483647},
      {2147483648.0, -2147483647 - 1},
      {4294967296.0, 0},
      {4294967379.0, 83},
      {-4294967297.0, -1},
      {1e300, 0},
      {inf, 0},
      {-inf, 0},
      {std::nan(""), 0},
      {-0.5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(JsToInt32(c.in), c.out) << c.in;
}

TEST(BridgeProtocolTest, StringsConvertLikeNumber) {
  struct Case {
    std::string in;
    double out;  // NaN where Number() gives NaN
  } cases[] = {
      {"", 0},        {"  ", 0},
      {"83", 83},     {" 83\n", 83},
      {"-1.5", -1.5}, {"+2", 2},
      {".5", 0.5},    {"5.", 5},
      {"1e3", 1000},  {"0x10", 16},
      {"0X1f", 31},   {"0b101", 5},
      {"0o17", 15},   {"Infinity", std::numeric_limits<double>::infinity()},
      {"abc", NAN},   {"12abc", NAN},
      {"0x", NAN},    {"1e", NAN},
      {"--1", NAN},   {"inf", NAN},
      {"0x1g", NAN},  {"1e-400", 0},
  };
  for (const auto& c : cases) {
    double v = JsStringToNumber(c.in);
    // NaN never equals itself, so these rows need isnan instead of EXPECT_EQ.
    if (std::isnan(c.out))
      EXPECT_TRUE(std::isnan(v)) << c.in;
    else
      EXPECT_EQ(v, c.out) << c.in;
  }
}

// Text and integer readings of one argument are independent: null reads as "null" or 0, and the
// string "12" as 12. An index past the end, or args that are no array, reads as undefined instead
// of failing.
TEST(BridgeProtocolTest, ArgumentsReadByPosition) {
  Json args = Json::parse(R"(["a", 4294967379, "12", null, true, 1.5, {"k":1}])");
  EXPECT_EQ(PageArgText(args, 0), "a");
  EXPECT_EQ(PageArgInt(args, 1), 83);
  EXPECT_EQ(PageArgInt(args, 2), 12);
  EXPECT_EQ(PageArgText(args, 3), "null");
  EXPECT_EQ(PageArgInt(args, 3), 0);
  EXPECT_EQ(PageArgInt(args, 4), 1);
  EXPECT_EQ(PageArgText(args, 5), "1.5");
  EXPECT_EQ(PageArgText(args, 6), R"({"k":1})");
  // Missing arguments are undefined.
  EXPECT_EQ(PageArgText(args, 7), "undefined");
  EXPECT_EQ(PageArgInt(args, 7), 0);
  EXPECT_EQ(PageArgText(Json::object(), 0), "undefined");
}

}  // namespace
}  // namespace tavro
