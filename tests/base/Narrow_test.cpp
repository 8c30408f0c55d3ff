#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/Narrow.h"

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
  EXPECT_EQ(Utf8ToNarrow(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Narrow, OtherCodePageAndUtf16) {
  const CodePage big5("BIG5");
  EXPECT_EQ(big5.ToUtf8(big5.FromUtf8("吧台")), "吧台");
  EXPECT_EQ(big5.ToUtf8(big5.FromUtf8("吧台台湾")), "吧台台?");  // 湾 is simplified only
  EXPECT_NE(big5.FromUtf8("吧台"), Utf8ToNarrow("吧台"));        // the station's stays GBK
  EXPECT_EQ(StationCodePage(), "GBK");
  EXPECT_THROW(CodePage("NO-SUCH-CODEPAGE"), std::invalid_argument);
  EXPECT_THROW(SetStationCodePage("NO-SUCH-CODEPAGE"), std::invalid_argument);
  EXPECT_EQ(StationCodePage(), "GBK");
  EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le("中😀x")), "中😀x");
}

}  // namespace
}  // namespace tavro
