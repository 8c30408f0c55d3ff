// What a receipt page may load, without a display: the content rule ahead of every element of the
// template, and the pictures of the station's folder as the only files served to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "printing/ReceiptImages.h"
#include "printing/ReceiptPolicy.h"

namespace tavro {
namespace {

using namespace std::string_literals;

// Each page is checked in three parts: the text allowed ahead of the rule, the rule itself, and
// the rest of the input, which must come out unchanged. An empty `before` means the rule opens the
// page.
TEST(ReceiptPolicyTest, TheRuleComesBeforeEveryElementAndTheDoctypeStaysFirst) {
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\"";
  struct Case {
    const char* html;
    const char* before;  // what stays ahead of the rule
  } cases[] = {
      {"<!DOCTYPE html><html><body><img src=x></body></html>", "<!DOCTYPE html>"},
      {"  \n<!doctype HTML>\n<img src=x>", "  \n<!doctype HTML>"},
      {"<html><head><link rel=stylesheet href=http://a/></head></html>", ""},
      {"<img src=x><!DOCTYPE html>", ""},          // a late doctype is no doctype
      {"<!--><img src=x>--><!DOCTYPE html>", ""},  // nor one behind a comment
      {"<!DOCTYPE html", ""},                      // unfinished
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    const std::string out = WithReceiptPolicy(c.html);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // It is fatal because the next two checks count their offsets from the end of that prefix.
    ASSERT_EQ(out.rfind(c.before, 0), 0u) << out;
    EXPECT_EQ(out.compare(std::string(c.before).size(), meta.size(), meta), 0) << out;
    // Skips to the first '>' after the prefix, which closes the rule as long as its text holds no
    // '>' itself. For the second case the prefix is 18 characters and "\n<img src=x>" must follow
    // the rule.
    EXPECT_EQ(out.substr(out.find('>', std::string(c.before).size()) + 1),
              std::string(c.html).substr(std::string(c.before).size()));
  }
}

class ReceiptImagesTest : public ::testing::Test {
 protected:
  // Why the file at `rel` is refused, "" when it is served.
  std::string Refusal(const std::string& rel) {
    try {
      ReceiptImageFile(rel, dir.Path());
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  }

  test::TempDir dir;
  test::TempDir elsewhere;
};

// The s suffix keeps the embedded zero bytes; as a plain C string the constant would end at the
// first of them.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\b\6\0\0\0"s;

TEST_F(ReceiptImagesTest, OnlyPicturesOfTheStationsFolderThatAreNoSecret) {
  test::WriteFile(dir / "logo.png", kPng);
  ASSERT_EQ(mkdir((dir / "img").c_str(), 0700), 0);
  test::WriteFile(dir / "img/qr.jpg", "\xFF\xD8\xFF\xE0 JFIF"s);
  // The station's secrets, whatever they hold and however they are reached.
  test::WriteFile(dir / "keys.ini", kPng);
  test::WriteFile(dir / "Buff.dat", kPng);
  ASSERT_EQ(symlink((dir / "keys.ini").c_str(), (dir / "keys.png").c_str()), 0);
  ASSERT_EQ(link((dir / "Buff.dat").c_str(), (dir / "store.png").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "WebData").c_str(), 0700), 0);
  test::WriteFile(dir / "WebData/cookie.png", kPng);
  // Files that are no pictures, and pictures outside the folder.
  test::WriteFile(dir / "SetConfig.ini", "[set]\nurl=http://cafe/\n");
  test::WriteFile(dir / "cofin.ini", "[cofin]\nport=8080\n");
  test::WriteFile(elsewhere / "outside.png", kPng);
  ASSERT_EQ(symlink((elsewhere / "outside.png").c_str(), (dir / "out.png").c_str()), 0);
  test::WriteFile(dir / "huge.png", kPng + std::string(kMaxReceiptImageBytes, '\0'));
  ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);

  struct Case {
    const char* rel;
    const char* mime;  // "" when refused
  } cases[] = {
      {"logo.png", "image/png"},
      {"/logo.png", "image/png"},
      {"img/qr.jpg", "image/jpeg"},
      {"keys.ini", ""},
      {"keys.png", ""},
      {"store.png", ""},
      {"Buff.dat", ""},
      {"WebData/cookie.png", ""},
      {"SetConfig.ini", ""},
      {"cofin.ini", ""},
      {"out.png", ""},
      {"../outside.png", ""},
      {"img/../logo.png", ""},
      {"huge.png", ""},
      {"pipe.png", ""},
      {"img", ""},
      {"missing.png", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    if (*c.mime != '\0') {
      EXPECT_EQ(Refusal(c.rel), "");
      ReceiptImage image = ReceiptImageFile(c.rel, dir.Path());
      EXPECT_STREQ(image.mimeType, c.mime);
      EXPECT_EQ(image.bytes, test::ReadFile(dir / (c.rel[0] == '/' ? c.rel + 1 : c.rel)));
    } else {
      EXPECT_NE(Refusal(c.rel), "");
    }
  }
  // A folder that is not absolute, the same folder as seen from the current one among them, is
  // nobody's station folder: nothing is read through it.
  const std::string relative =
      std::filesystem::relative(dir.Path(), std::filesystem::current_path()).string() + "/";
  for (const std::string& folder : {std::string(), relative}) {
    EXPECT_THROW(ReceiptImageFile("logo.png", folder), std::runtime_error) << folder;
  }
}

// No file name is passed, so the bytes alone decide. A cut-off signature is no picture, and
// neither is SVG, which is text that can refer to other files, as the keys.ini case does.
TEST(ImageMimeTypeTest, PicturesByTheirFirstBytes) {
  struct Case {
    std::string bytes;
    const char* mime;  // nullptr: not a picture
  } cases[] = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xDB"s, "image/jpeg"},
      {"GIF89a\1\0\1\0", "image/gif"},
      {"BM" + std::string(30, '\0'), "image/bmp"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "image/webp"},
      {"\0\0\1\0\1\0"s + std::string(20, '\0'), "image/x-icon"},
      {"[keys]\nkey1=0123456789abcdef\n", nullptr},
      {"<svg xmlns='http://www.w3.org/2000/svg'><image href='keys.ini'/></svg>", nullptr},
      {"\x89PN", nullptr},
      {"BM", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 12));
    auto mime = ImageMimeType(c.bytes);
    if (c.mime == nullptr) {
      EXPECT_FALSE(mime.has_value());
    } else {
      ASSERT_TRUE(mime.has_value());
      EXPECT_STREQ(*mime, c.mime);
    }
  }
}

}  // namespace
}  // namespace tavro
