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
  EXPECT_EQ(origins.List().size(), 2u);
  EXPECT_TRUE(origins.Allows("http://127.0.0.1:8080"));
  EXPECT_TRUE(origins.Allows("http://127.0.0.1:8080/other/page"));
  EXPECT_TRUE(origins.Allows("HTTP://CAFE.LOCAL:81/x"));
  EXPECT_FALSE(origins.Allows("http://127.0.0.1"));
  EXPECT_FALSE(origins.Allows("http://127.0.0.2:8080"));
  EXPECT_FALSE(origins.Allows("https://127.0.0.1:8080"));
  EXPECT_FALSE(origins.Allows("http://127.0.0.1:8080.evil.example"));
  EXPECT_FALSE(origins.Allows("null"));
  EXPECT_FALSE(origins.Allows(""));
}

}  // namespace
}  // namespace tavro
