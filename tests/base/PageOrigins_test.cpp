/*
 * Checks how page addresses become URLs, how URLs reduce to origins, and which origins a page may
 * use. Expected results sit in tables of input and answer, and each failed row prints its input.
 * The list tests build a PageOrigins from addresses or from one page, then ask it about full URLs
 * as well as bare origins. Web entries match by origin, file entries by folder.
 */
#include "base/PageOrigins.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(PageOrigins, AddressWithoutSchemeIsAWebAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "http://127.0.0.1"},
      {"127.0.0.1:8080/bar", "http://127.0.0.1:8080/bar"},
      {"cafe-server/bar", "http://cafe-server/bar"},
      {"  http://cafe/x ", "http://cafe/x"},
      {"https://cafe/x", "https://cafe/x"},
      {"file:///opt/tavro/demo/index.html", "file:///opt/tavro/demo/index.html"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(PageAddressUrl(in), want) << in;
}

TEST(PageOrigins, SerialisedOrigins) {
  // Scheme and host come out in lower case, and a port is dropped only when it is the scheme's
  // default: 80 for http, 443 for https. An empty answer means no usable origin, as for port
  // 99999, which is above 65535.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1/a/b?x#y", "http://127.0.0.1"},
      {"HTTP://Cafe:80/x", "http://cafe"},
      {"https://cafe:443", "https://cafe"},
      {"http://cafe:8080", "http://cafe:8080"},
      {"http://user:pw@cafe:81/", "http://cafe:81"},
      {"http://[::1]:8080/x", "http://[::1]:8080"},
      {"file:///etc/passwd", "file://"},
      {"null", ""},
      {"javascript:alert(1)", ""},
      {"http://cafe:99999/", ""},
      {"http://cafe:8x/", ""},
      {"http:///x", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(OriginOf(in), want) << in;
}

TEST(PageOrigins, OnlyListedOriginsAreAllowed) {
  // A bare word is a host name ("cafe-server"), so the entry without an origin is another scheme.
  PageOrigins origins({"http://127.0.0.1:8080/page.html", "cafe.local:81", "javascript:void(0)"});
  // The javascript entry yields no origin and is dropped; keeping it as an empty string could let
  // "null" or "" match below.
  EXPECT_EQ(origins.List().size(), 2u);
  EXPECT_TRUE(origins.Allows("http://127.0.0.1:8080"));
  EXPECT_TRUE(origins.Allows("http://127.0.0.1:8080/other/page"));
  EXPECT_TRUE(origins.Allows("HTTP://CAFE.LOCAL:81/x"));
  // No port means 80, which is not the listed 8080.
  EXPECT_FALSE(origins.Allows("http://127.0.0.1"));
  EXPECT_FALSE(origins.Allows("http://127.0.0.2:8080"));
  EXPECT_FALSE(origins.Allows("https://127.0.0.1:8080"));
  // A plain prefix comparison would accept this one.
  EXPECT_FALSE(origins.Allows("http://127.0.0.1:8080.evil.example"));
  EXPECT_FALSE(origins.Allows("null"));
  EXPECT_FALSE(origins.Allows(""));
}

// A page on a file: the files of its own folder (and below) are the café's, nothing else on disk.
TEST(PageOrigins, AFilePageAllowsItsOwnFolderOnly) {
  PageOrigins origins = PageOrigins::ForPage("file:///opt/tavro/demo/index.html", "");
  ASSERT_EQ(origins.List(), std::vector<std::string>{"file:///opt/tavro/demo/"});
  // The folder's closing slash keeps demo2 out. Dot segments count even when percent-encoded:
  // demo/%2e%2e/secret.html means /opt/tavro/secret.html, outside the folder.
  const std::pair<const char*, bool> cases[] = {
      {"file:///opt/tavro/demo/index.html", true},
      {"file:///opt/tavro/demo/sub/frame.html?x#y", true},
      {"file://localhost/opt/tavro/demo/a.html", true},
      {"file:///opt/tavro/demo", false},
      {"file:///opt/tavro/demo2/index.html", false},
      {"file:///opt/tavro/index.html", false},
      {"file:///opt/tavro/demo/../secret.html", false},
      {"file:///opt/tavro/demo/%2e%2e/secret.html", false},
      {"file:///home/other/evil.html", false},
      {"file://", false},
      {"http://opt/tavro/demo/index.html", false},
  };
  for (auto [url, allowed] : cases) EXPECT_EQ(origins.Allows(url), allowed) << url;
  // Blanks and other characters are compared as the engine writes them.
  EXPECT_EQ(FileFolderOf("file:///home/吧台/my page/index.html"),
            "file:///home/%E5%90%A7%E5%8F%B0/my%20page/");
  EXPECT_TRUE(PageOrigins::ForPage("file:///home/吧台/my page/index.html", "")
                  .Allows("file:///home/%E5%90%A7%E5%8F%B0/my%20page/index.html"));
}

}  // namespace
}  // namespace tavro
