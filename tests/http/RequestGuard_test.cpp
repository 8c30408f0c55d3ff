// Which Host and Origin values the command server serves: the rules on their own, then the
// server as browsers and local programs reach it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>

#include "FakeGoodsService.h"
#include "HttpTestSupport.h"
#include "http/CommandServer.h"
#include "http/RequestGuard.h"
#include "http/WebCommands.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::CurlPost;
using test::CurlReply;
using test::FakeGoodsService;
using test::RawClient;
using test::ScopedLogFolder;

const std::string kCafe = "http://127.0.0.2:8080";

// The guard compares origins, not page addresses, so the path of the first page must not count:
// the tests expect its scheme, host and port alone to be accepted.
RequestGuard CafeGuard() {
  return RequestGuard(PageOrigins({kCafe + "/bar/index.html", "https://shop.example"}));
}

// Puts each Host value to two guards that differ only in what wide was told to accept. A row with
// false and true is a name that needs that permission; equal values show a rule that it does not
// change.
TEST(RequestGuard, HostNamesThisServerOrIsRefused) {
  RequestGuard local = CafeGuard();
  RequestGuard wide = CafeGuard();
  in_addr lan{};
  inet_pton(AF_INET, "10.1.2.3", &lan);
  in6_addr lan6{};
  inet_pton(AF_INET6, "fd00::5", &lan6);
  wide.AcceptAddress(lan);
  wide.AcceptAddress(lan6);
  wide.AcceptHostName("Counter-PC");
  struct Case {
    const char* host;
    bool local, wide;
  } cases[] = {
      {"localhost", true, true},
      {"LOCALHOST:8001", true, true},
      {"localhost.:8001", true, true},
      {"127.0.0.1", true, true},
      {"127.9.8.7:8001", true, true},
      {"[::1]:8001", true, true},
      {"[::1]", true, true},
      {"[::ffff:127.0.0.1]:8001", true, true},
      // DNS rebinding: a name of the attacker's that resolves to loopback.
      {"rebind.example:8001", false, false},
      {"localhost.rebind.example", false, false},
      {"127.0.0.1.rebind.example", false, false},
      {"10.1.2.3:8001", false, true},
      {"[fd00::5]:8001", false, true},
      {"counter-pc:8001", false, true},
      {"10.1.2.4", false, false},
      {"", false, false},
      {":8001", false, false},
      {"127.0.0.1:http", false, false},
      {"127.0.0.1:8001:1", false, false},
      {"::1", false, false},
      {"[::1", false, false},
      {"[::1]x", false, false},
      {"0x7f.1", false, false},
      {"127.1", false, false},
      {"127.0.0.01", false, false},
      {"127.0.0.256", false, false},
      {"127.0.0.1.", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local.HostAllowed(c.host), c.local) << c.host;
    EXPECT_EQ(wide.HostAllowed(c.host), c.wide) << c.host;
  }
}

TEST(RequestGuard, OnlyTheCafesOriginsAndNoNull) {
  RequestGuard g = CafeGuard();
  EXPECT_TRUE(g.OriginAllowed(kCafe));
  EXPECT_TRUE(g.OriginAllowed("HTTP://127.0.0.2:8080"));
  EXPECT_TRUE(g.OriginAllowed("https://shop.example"));
  // Scheme, host and port must all match: "http" without a port means 80, not 8080. A value with a
  // path is refused, and a longer name that merely starts with an accepted one is another host.
  for (const char* o : {"null", "", "http://127.0.0.2", "http://127.0.0.2:8081",
                        "http://127.0.0.2:8080/bar/index.html", "https://127.0.0.2:8080",
                        "http://shop.example", "https://shop.example.evil"})
    EXPECT_FALSE(g.OriginAllowed(o)) << o;
  // No Host: only HTTP/1.0 may leave it out; two are always wrong.
  EXPECT_EQ(g.Check(11, 0, "", false, ""), 400u);
  // Check() takes the version (10 for HTTP/1.0), the number of Host headers, the Host, whether
  // there is an Origin, and its value. It returns 0 to let the request go on, else the status to
  // refuse it with: 421 for the Host, 403 for the Origin.
  EXPECT_EQ(g.Check(10, 0, "", false, ""), 0u);
  EXPECT_EQ(g.Check(11, 2, "127.0.0.1", false, ""), 400u);
  EXPECT_EQ(g.Check(11, 1, "evil", true, kCafe), 421u);
  EXPECT_EQ(g.Check(11, 1, "127.0.0.1", true, "null"), 403u);
  EXPECT_EQ(g.Check(11, 1, "127.0.0.1", true, kCafe), 0u);
}

TEST(RequestGuard, MachineAddressesCountOnlyWhenBoundWider) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::string own;
  for (ifaddrs* i = list; i && own.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).rfind("127.", 0) != 0) own = text;
  }
  freeifaddrs(list);
  if (own.empty()) GTEST_SKIP() << "no address outside loopback here";
  RequestGuard g;
  // The same Host is refused before AcceptMachineNames() and accepted after it, so a guard does
  // not know the machine's addresses by itself.
  EXPECT_FALSE(g.HostAllowed(own + ":8001"));
  g.AcceptMachineNames();
  EXPECT_TRUE(g.HostAllowed(own + ":8001"));
  EXPECT_TRUE(IsLoopbackBind("127.0.0.2"));
  EXPECT_TRUE(IsLoopbackBind("::1"));
  EXPECT_FALSE(IsLoopbackBind("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackBind(own));
}

class GuardedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.Set("a1");
    goods_.host = "";
    Start();
  }
  // (Again) with the goods service of goods_.
  void Start() {
    // Without this, the assignment below would build the new server while the old one still runs.
    server_.reset();
    HttpServerOptions o;
    o.port = 0;
    o.threads = 2;
    o.guard = CafeGuard();
    server_ = std::make_unique<CommandServer>(0, o, goods_, account_);
    ASSERT_TRUE(server_->Server().Listening());
    port_ = server_->Server().LocalEndpoint().port();
  }
  void TearDown() override {
    server_.reset();
    account_.Set("");
    goods_.host = "";
  }
  CurlReply Post(const std::string& path, const std::string& extra) {
    // curl makes the Host from this address and port unless extra brings its own Host header,
    // which replaces it.
    return CurlPost("http://127.0.0.1:" + std::to_string(port_) + path, "{\"Cmd\":1}", extra);
  }
  std::string Raw(const std::string& request) {
    RawClient c("127.0.0.1", port_);
    c.Send(request);
    return c.ReadUntil("\r\n\r\n", 5s);
  }

  ScopedLogFolder log_;
  CashierAccount account_;
  ForwardTarget goods_;
  std::unique_ptr<CommandServer> server_;
  uint16_t port_ = 0;
};

TEST_F(GuardedServerTest, BrowsersOfOtherSitesAreRefusedLocalProgramsAndTheCafeServed) {
  // A local program (curl sends no Origin) and the café's page get the same reply as always.
  CurlReply plain = Post("/root/", "");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "{\"wbacc\":\"a1\",\"Result\":1}");
  EXPECT_EQ(plain.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(plain.Header("Content-Type"), "application/json; charset=UTF-8");
  for (const std::string& extra :
       {"-H 'Origin: " + kCafe + "'", std::string("-H 'Host: localhost:1234'"),
        std::string("-H 'Host: [::1]'")}) {
    CurlReply r = Post("/root/", extra);
    EXPECT_EQ(r.status, plain.status) << extra;
    EXPECT_EQ(r.body, plain.body) << extra;
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*") << extra;
    EXPECT_EQ(r.Header("Content-Type"), plain.Header("Content-Type")) << extra;
  }
  struct Case {
    std::string path, extra;
    int status;
  } refused[] = {
      {"/root/", "-H 'Host: rebind.example:" + std::to_string(port_) + "'", 421},
      {"/jfserver/", "-H 'Host: rebind.example'", 421},
      {"/root/", "-H 'Origin: http://evil.example'", 403},
      {"/root/", "-H 'Origin: null'", 403},
      {"/root/", "-H 'Origin: " + kCafe + "' -H 'Host: rebind.example'", 421},
      {"/jfserver/", "-H 'Origin: http://evil.example' -H 'Content-Type: text/plain'", 403},
  };
  for (const auto& c : refused) {
    CurlReply r = Post(c.path, c.extra);
    EXPECT_EQ(r.status, c.status) << c.extra;
    EXPECT_EQ(r.body.find("wbacc"), std::string::npos) << c.extra;
    EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin")) << c.extra;
  }
  // Refused requests are not logged as /root/ bodies either: only the served ones were.
  std::string normal = log_.Text(LogType::Normal);
  size_t bodies = 0;
  for (size_t at = normal.find("{\"Cmd\":1}"); at != std::string::npos;
       at = normal.find("{\"Cmd\":1}", at + 1))
    ++bodies;
  EXPECT_EQ(bodies, 4u);
}

TEST_F(GuardedServerTest, HostIsRequiredByHttp11Only) {
  const std::string body = "Content-Length: 9\r\n\r\n{\"Cmd\":1}";
  EXPECT_EQ(Raw("POST /root/ HTTP/1.1\r\n" + body).rfind("HTTP/1.1 400 ", 0), 0u);
  // The second Host is refused although the first is good, so nothing depends on which one is
  // read.
  EXPECT_EQ(Raw("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil\r\n" + body)
                .rfind("HTTP/1.1 400 ", 0),
            0u);
  EXPECT_EQ(Raw("POST /root/ HTTP/1.0\r\n" + body).rfind("HTTP/1.0 200 ", 0), 0u);
}

TEST_F(GuardedServerTest, OnlyTheCafesPagesReadTheGoodsServiceAndPreflightsStayHere) {
  auto service = FakeGoodsService::OnForwardPort();
  service->SetReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ngoods");
  goods_.host = service->Address();
  Start();
  const std::string preflight =
      "-X OPTIONS -H 'Access-Control-Request-Method: POST' "
      "-H 'Access-Control-Request-Headers: content-type' ";
  // OPTIONS is a preflight only with Access-Control-Request-Method, so the row without it gets
  // 405, as GET does. A 405 still names the café's origin, while the 403 rows expect no CORS
  // header.
  struct Case {
    std::string extra;
    int status;
    std::string allowOrigin;  // "" : no CORS header at all
    std::string body;
  } cases[] = {
      {"-H 'Origin: " + kCafe + "' -H 'Content-Type: application/json'", 200, kCafe, "goods"},
      // Browsers write the origin as they like it; the page's own spelling comes back.
      {"-H 'Origin: HTTPS://Shop.Example'", 200, "HTTPS://Shop.Example", "goods"},
      {"", 200, "", "goods"},  // a local program
      {"-H 'Origin: http://evil.example' -H 'Content-Type: text/plain'", 403, "", ""},
      {preflight + "-H 'Origin: " + kCafe + "'", 204, kCafe, ""},
      {preflight + "-H 'Origin: http://evil.example'", 403, "", ""},
      {preflight + "-H 'Origin: null'", 403, "", ""},
      // Not a preflight: refused here as before, readable by the café's page.
      {"-X OPTIONS -H 'Origin: " + kCafe + "'", 405, kCafe, ""},
      {"-X GET -H 'Origin: " + kCafe + "'", 405, kCafe, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    CurlReply r =
        CurlPost("http://127.0.0.1:" + std::to_string(port_) + "/jfserver/", "order", c.extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), c.allowOrigin);
    // The reply differs by origin, so Vary tells caches not to hand one origin's reply to another.
    EXPECT_EQ(r.Header("Vary"), c.allowOrigin.empty() ? "" : "Origin");
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.status == 204) {
      EXPECT_EQ(r.Header("Access-Control-Allow-Methods"), "POST");
      EXPECT_EQ(r.Header("Access-Control-Allow-Headers"), "Content-Type");
      EXPECT_EQ(r.Header("Access-Control-Max-Age"), std::to_string(kPreflightMaxAgeSeconds));
    }
  }
  // Only the three POSTs that were served reached the goods service, each with its body.
  const std::vector<std::string> requests = service->Requests();
  // Three of the nine rows expect 200; preflights, 403s and 405s must be answered without the
  // goods service. The path arrives there as /shangpin, not /jfserver/.
  ASSERT_EQ(requests.size(), 3u);
  for (const std::string& request : requests) {
    EXPECT_EQ(request.rfind("POST /shangpin ", 0), 0u) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\norder")) << request;
  }
}

}  // namespace
}  // namespace tavro
