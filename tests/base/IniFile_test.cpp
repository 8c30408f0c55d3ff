/*
 * Pins down how the INI reader and writer treat a settings file: lookup rules and defaults, length
 * and number limits, and which bytes a write may change. The tests put raw bytes in a file, call
 * the read or write function with its path, and compare the value or the whole file. Reading falls
 * back to the given default, whereas a refused write raises IniError. A byte-order mark decides
 * the encoding, and without one the code page is used.
 */
#include "base/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "base/ExeFolder.h"
#include "base/Narrow.h"
#include "base/StationConfig.h"

namespace tavro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(IniRead, ProfileRules) {
  TempDir dir;
  std::string f = dir / "SetConfig.ini";
  EXPECT_EQ(ReadIniString(f, "con", "httpurl", "127.0.0.1"), "127.0.0.1");  // no file
  WriteFile(f,
            "; comment\r\n"
            "  [ Con ]  \r\n"
            "  HttpUrl  =  http://bar/page  \r\n"
            "empty=\r\n"
            "q1=\"quoted value \"\r\n"
            "q2='single'\r\n"
            "q3=\"mismatched'\r\n"
            "q4=\"\"\"\r\n"
            "eq=a=b\r\n"
            "HTTPURL=second\r\n"
            "[other]\r\n"
            "k=v\r\n"
            "[con]\r\n"
            "late=ignored\r\n");
  // Names match without regard to case or outer blanks, and the first key of a name wins, so
  // HTTPURL=second has no effect. One matching pair of quotes is removed, which turns three double
  // quotes into one. An empty value counts as present and does not give the default.
  struct {
    const char *section, *key, *expected;
  } cases[] = {
      {"con", "httpurl", "http://bar/page"},
      {"CON", "HTTPURL", "http://bar/page"},
      {" con ", " httpurl ", "http://bar/page"},
      {"con", "empty", ""},
      {"con", "q1", "quoted value "},
      {"con", "q2", "single"},
      {"con", "q3", "\"mismatched'"},
      {"con", "q4", "\""},
      {"con", "eq", "a=b"},
      {"con", "missing", "DEF"},
      {"nosection", "k", "DEF"},
      {"other", "k", "v"},
      {"con", "late", "DEF"},  // only the first section of a name counts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadIniString(f, c.section, c.key, "DEF"), c.expected) << c.section << "/" << c.key;
  }
}

TEST(IniRead, ValueLimitAndIntegers) {
  TempDir dir;
  std::string f = dir / "x.ini";
  WriteFile(f, "[s]\nlong=" + std::string(3000, 'x') +
                   "\nzh=" + Utf8ToNarrow(std::string(2100, 'y') + "中文") + "\n");
  EXPECT_EQ(ReadIniString(f, "s", "long", ""), std::string(2047, 'x'));
  // The 2100 single-byte characters alone exceed the limit of 2047, so the cut falls before the
  // two-byte ones.
  EXPECT_EQ(ReadIniString(f, "s", "zh", "").size(), 2047u);

  // Decimal text has to fit a signed 32-bit number, so 2147483648 gives the default, while hex may
  // fill all 32 bits and 0xFFFFFFFF becomes -1. An empty value, a bare 0x and trailing characters
  // give the default as well.
  struct {
    const char* text;
    int32_t expected;
  } ints[] = {{"0x1F41", 8001},
              {"0X1f41", 8001},
              {"$1F41", 8001},
              {"80a", 8001},
              {"", 8001},
              {"8080", 8080},
              {"-5", -5},
              {"0x", 8001},
              {"2147483647", INT32_MAX},
              {"2147483648", 8001},
              {"0xFFFFFFFF", -1},
              {"0x1G", 8001},
              {"+7", 7},
              {"1 2", 8001}};
  for (const auto& c : ints) {
    WriteFile(f, std::string("[web]\nport = ") + c.text + "\n");
    EXPECT_EQ(ReadIniInteger(f, "web", "port", 8001), c.expected) << "'" << c.text << "'";
  }
  EXPECT_EQ(ReadIniInteger(dir / "none.ini", "web", "port", 8001), 8001);
}

TEST(IniWrite, CreatesFileInCodePageAndReplacesValues) {
  TempDir dir;
  std::string f = dir / "cofin.ini";
  // No file exists yet: the write creates it with CR LF line ends and no byte-order mark.
  WriteIniString(f, "msg", "msgurl", "收银台");
  EXPECT_EQ(ReadFile(f), "[msg]\r\nmsgurl=" + Utf8ToNarrow("收银台") + "\r\n");
  EXPECT_EQ(ReadIniString(f, "MSG", "MsgUrl", ""), "收银台");
  WriteIniString(f, "Msg", "MSGURL", "a😀b");  // outside the code page: replaced
  EXPECT_EQ(ReadIniString(f, "msg", "msgurl", ""), "a?b");
  EXPECT_EQ(ReadFile(f), "[msg]\r\nmsgurl=a?b\r\n");  // the file's spelling of the key stays
}

TEST(IniWrite, KeepsCommentsOrderUnknownSectionsAndLineEnds) {
  TempDir dir;
  std::string f = dir / "SetConfig.ini";
  const std::string before =
      "; station settings\n"
      "[con]\n"
      "httpurl=http://old\n"
      "; keep me\n"
      "jfserverip=10.0.0.1\n"
      "\n"
      "[vendor]\n"
      "x = 1\n";
  WriteFile(f, before);
  WriteIniString(f, "con", "httpurl", "http://new");
  // A new key goes after the last filled line of its section, ahead of the blank line before
  // [vendor], and a new section goes to the end of the file. Both take the LF ends already in use.
  WriteIniString(f, "con", "added", "1");
  WriteIniString(f, "web", "port", "8002");
  EXPECT_EQ(ReadFile(f),
            "; station settings\n"
            "[con]\n"
            "httpurl=http://new\n"
            "; keep me\n"
            "jfserverip=10.0.0.1\n"
            "added=1\n"
            "\n"
            "[vendor]\n"
            "x = 1\n"
            "[web]\n"
            "port=8002\n");
  // Nothing else is left in the folder: the temporary file was renamed over the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(IniWrite, ByteOrderMarksAreReadAndKept) {
  TempDir dir;
  std::string u8 = dir / "u8.ini";
  // The Korean text does not fit GBK, so reading it back shows that the mark overrides the code
  // page.
  WriteFile(u8, "\xEF\xBB\xBF[s]\r\nk=한국\r\n");
  EXPECT_EQ(ReadIniString(u8, "s", "k", ""), "한국");
  WriteIniString(u8, "s", "k2", "😀");
  EXPECT_EQ(ReadFile(u8), "\xEF\xBB\xBF[s]\r\nk=한국\r\nk2=😀\r\n");

  std::string u16 = dir / "u16.ini";
  WriteFile(u16, "\xFF\xFE" + Utf8ToUtf16Le("[s]\r\nk=한국\r\n"));
  EXPECT_EQ(ReadIniString(u16, "s", "k", ""), "한국");
  WriteIniString(u16, "s", "k", "中😀");
  EXPECT_EQ(ReadFile(u16), "\xFF\xFE" + Utf8ToUtf16Le("[s]\r\nk=中😀\r\n"));
}

TEST(IniWrite, RefusesWhatWouldChangeTheStructure) {
  TempDir dir;
  std::string f = dir / "a.ini";
  WriteIniString(f, "s", "k", "v");
  const std::string before = ReadFile(f);
  // A line break in a value would start a new line, ] would end the section name early, = would
  // move the split between key and value, and a key starting with [ would look like a section.
  // Empty names are refused too.
  struct {
    const char *section, *key, *value;
  } bad[] = {{"s", "k", "v\r\n[evil]"},
             {"s", "k", "line\nbreak"},
             {"s]x", "k", "v"},
             {"s", "k=x", "v"},
             {"s\n", "k", "v"},
             {"s", "", "v"},
             {"", "k", "v"},
             {"s", "[k", "v"}};
  for (const auto& b : bad) {
    EXPECT_THROW(WriteIniString(f, b.section, b.key, b.value), IniError)
        << b.section << "/" << b.key << "/" << b.value;
  }
  // A refusal must not touch the file, so the eight attempts leave its bytes identical.
  EXPECT_EQ(ReadFile(f), before);
  // The write does not create missing folders.
  EXPECT_THROW(WriteIniString(dir / "no/such/folder.ini", "s", "k", "v"), IniError);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Files that are not clean text in their encoding: a write changes only its own line.
TEST(IniWrite, OtherLinesKeepTheirBytesWhateverTheyHold) {
  test::TempDir dir;
  // A lone CR at the very end is taken as a line end and replaced by the file's own LF; with two,
  // the first belongs to the text and stays. The odd last byte of the UTF-16 file is dropped,
  // being half a unit.
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // expected bytes after writing fuzz/written=value
  } cases[] = {
      {"bytes not valid in GBK", "[a]\r\nk=\x81\xFF\x80\r\n[web]\r\nport=1\r\n",
       "[a]\r\nk=\x81\xFF\x80\r\n[web]\r\nport=1\r\n[fuzz]\r\nwritten=value\r\n"},
      {"last line ended by a lone CR", "[web]\nport=8002\r",
       "[web]\nport=8002\n[fuzz]\nwritten=value\n"},
      {"last line's text ending in a CR, then a lone CR", "[web]\nport=8002\r\r",
       "[web]\nport=8002\r\r\n[fuzz]\nwritten=value\n"},
      {"half a UTF-16 code unit at the end", "\xFF\xFE" + Utf8ToUtf16Le("[web]\r\nport=1") + "\x31",
       "\xFF\xFE" + Utf8ToUtf16Le("[web]\r\nport=1\r\n[fuzz]\r\nwritten=value\r\n")},
  };
  for (const auto& c : cases) {
    std::string f = dir / "x.ini";
    test::WriteFile(f, c.before);
    // Read before the write, so the comparison afterwards shows that the existing value still
    // reads the same.
    std::string port = ReadIniString(f, "web", "port", "");
    WriteIniString(f, "fuzz", "written", "value");
    EXPECT_EQ(test::ReadFile(f), c.after) << c.what;
    EXPECT_EQ(ReadIniString(f, "web", "port", ""), port) << c.what;
  }
}

}  // namespace
}  // namespace tavro
