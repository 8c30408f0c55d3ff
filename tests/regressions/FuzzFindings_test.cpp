// Inputs the fuzz targets (fuzz/) found faults with, kept so the faults stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "base/Json.h"
#include "http/WebCommands.h"

namespace tavro {
namespace {

// fuzz_command: an account holding a UTF-8-encoded surrogate was answered with a lone "\udab3"
// escape, which JSON parsers refuse; every malformed sequence now becomes U+FFFD.
TEST(FuzzFindings, MalformedUtf8EscapesAsReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\xED\xAA\xB3", "\\ufffd\\ufffd\\ufffd"},  // surrogate U+DAB3
      {"\xED\xA0\x80\xED\xB0\x80",
       "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},        // a surrogate pair, each half alone
      {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xE0\x80\x80", "\\ufffd\\ufffd\\ufffd"},             // overlong NUL
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // past U+10FFFF
      {"\xE4\xB8", "\\ufffd\\ufffd"},                        // cut short
      {"\xE7\xBD\x91\xF0\x9F\x98\x80", "\\u7f51\\ud83d\\ude00"},  // well-formed stays exact
  };
  for (const Case& c : cases) {
    std::string out = JsonAsciiEscape(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(JsonParse("\"" + out + "\"")) << out;
  }
}

TEST(FuzzFindings, AccountReplyIsAlwaysJson) {
  CashierAccount account;
  account.Set("{\"Cmd\":1,\"\x7f\x7f\x7f\xed\xaa");
  HttpReply reply;
  ClientLogBudget log;
  RootCommand("{\"Cmd\":1}", account, reply, log);
  EXPECT_EQ(reply.status, 200u);
  auto json = JsonParseObject(reply.body);
  ASSERT_TRUE(json) << reply.body;
  EXPECT_EQ(JsonText(*json, "wbacc"), "{\"Cmd\":1,\"\x7f\x7f\x7f\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavro
