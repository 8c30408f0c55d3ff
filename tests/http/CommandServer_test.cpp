// The command server on loopback, with curl and raw sockets as clients.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "FakeGoodsService.h"
#include "HttpTestSupport.h"
#include "http/CommandServer.h"
#include "http/Deflate.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::CurlPost;
using test::CurlReply;
using test::FakeGoodsService;
using test::RawClient;
using test::ScopedLogFolder;

const std::string kUnknown = "{\"Result\":-1,\"aInfo\":\"没有此命令\"}";
// The start of the 504 reply to a body that can't be parsed. The server puts the request body
// behind it, so tests expect this text plus what they sent; an empty body leaves just this line.
const std::string kJsonError = "EJsonError: the body is not a JSON text\r\n";

// Port 0 lets the system pick a free port, so test runs side by side don't collide; Start reads
// the real one back. The few threads matter to the tests that hold many more connections than
// there are threads.
HttpServerOptions TestOptions() {
  HttpServerOptions o;
  o.port = 0;
  o.threads = 3;
  return o;
}

// Runs one server per test on loopback. A test sets goods_.host first if it needs forwarding, then
// calls Start, then sends requests; account_ may change while the server runs, since the server
// reads the name from this same object.
class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_.Set("");
    goods_.host = "";
  }
  // The server goes first, because its threads may still be reading account_. A test that has
  // already dropped the server can still pass through here, as resetting an empty pointer does
  // nothing.
  void TearDown() override {
    server_.reset();
    account_.Set("");
    goods_.host = "";
  }
  // A failure to listen doesn't throw but shows in Listening and ListenError. port_ and Url are
  // usable only after this has run.
  void Start(HttpServerOptions o = TestOptions()) {
    server_ = std::make_unique<CommandServer>(0, o, goods_, account_);
    ASSERT_TRUE(server_->Server().Listening()) << server_->Server().ListenError();
    port_ = server_->Server().LocalEndpoint().port();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // `extra` holds further curl options as typed on a command line, quotes included, for example -H
  // 'Expect:'.
  CurlReply Post(const std::string& path, const std::string& body, const std::string& extra = {}) {
    return CurlPost(Url(path), body, extra);
  }

  // Declared first and so destroyed last: the log folder outlives the server, which writes to it.
  ScopedLogFolder log_;
  CashierAccount account_;
  ForwardTarget goods_;
  std::unique_ptr<CommandServer> server_;
  uint16_t port_ = 0;
};

// One server takes the cases in turn. The path matches by its beginning and without regard to
// case, so /Root/any/thing?x=1 is served like /root/.
TEST_F(CommandServerTest, RootCommands) {
  Start();
  // The first three fields go in, the rest is the expected answer. Command 1 is also recognised as
  // "1", 1.2 and true, while "one", -1 and a number beyond the signed 64-bit range end as unknown
  // commands with status 200. Only a body that isn't JSON gives 504: a leading zero, text after
  // the closing brace, a missing brace or nothing at all. A comment inside the object is accepted.
  struct Case {
    std::string account, path, body;
    int status;
    std::string contentType, reply;
  } cases[] = {
      {"", "/root/", "{\"Cmd\":1}", 200, "application/json; charset=UTF-8", "{\"Result\":-1}"},
      {"a1", "/root/", "{\"Cmd\":1}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      // Outside printable ASCII as \uXXXX, the slash as \/.
      {"张三/a", "/root/", "{\"Cmd\":1}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"\\u5f20\\u4e09\\/a\",\"Result\":1}"},
      {"a1", "/root/", "{\"Cmd\":\"1\"}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"a1", "/root/", "{\"Cmd\":1.2}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"a1", "/root/", "{\"Cmd\":true}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"a1", "/ROOT/", "{\"Cmd\":1}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"a1", "/Root/any/thing?x=1", "{\"Cmd\":1}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"", "/root/", "{\"Cmd\":7}", 200, "application/json; charset=UTF-8", kUnknown},
      {"", "/root/", "{}", 200, "application/json; charset=UTF-8", kUnknown},
      {"", "/root/", "{\"x\":1}", 200, "application/json; charset=UTF-8", kUnknown},
      {"", "/root/", "{\"Cmd\":\"one\"}", 200, "application/json; charset=UTF-8", kUnknown},
      // Command 2 is reserved: accepted, nothing to say.
      {"a1", "/root/", "{\"Cmd\":2}", 200, "application/json; charset=UTF-8", ""},
      // The usual {"Cmd":N} is read without a document; these read exactly as the parser reads.
      {"a1", "/root/", " {\r\n\t\"Cmd\" : 1 } \n", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"a1", "/root/", "{\"Cmd\":1 /* c */}", 200, "application/json; charset=UTF-8",
       "{\"wbacc\":\"a1\",\"Result\":1}"},
      {"a1", "/root/", "{\"Cmd\":-1}", 200, "application/json; charset=UTF-8", kUnknown},
      {"a1", "/root/", "{\"Cmd\":10000000000000000001}", 200, "application/json; charset=UTF-8",
       kUnknown},
      {"a1", "/root/", "{\"Cmd\":01}", 504, "text/plain; charset=UTF-8",
       kJsonError + "{\"Cmd\":01}"},
      {"a1", "/root/", "{\"Cmd\":1}x", 504, "text/plain; charset=UTF-8",
       kJsonError + "{\"Cmd\":1}x"},
      {"", "/root/", "", 504, "text/plain; charset=UTF-8", kJsonError},
      {"", "/root/", "{\"Cmd\":1", 504, "text/plain; charset=UTF-8", kJsonError + "{\"Cmd\":1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body + " account=" + c.account);
    // Set while the server is running, so each reply has to show the name as it is now and not as
    // it was at Start.
    account_.Set(c.account);
    CurlReply r = Post(c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Type"), c.contentType);
    // Expected on the 504 replies too: a page from another origin can read the error text only if
    // this header is there.
    EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.body, c.reply);
  }
}

// The near misses matter here: /roo is shorter than the prefix, /jf/ is only the start of
// /jfserver/, and /x/root/ has the prefix in the wrong place. None of them may get the headers of
// a /root/ reply.
TEST_F(CommandServerTest, OtherUrlsGet504WithNothing) {
  Start();
  for (const char* path : {"/", "/other/", "/roo", "/jf/", "/x/root/"}) {
    CurlReply r = Post(path, "{\"Cmd\":1}");
    EXPECT_EQ(r.status, 504) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_FALSE(r.HasHeader("Content-Type")) << path;
    EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin")) << path;
  }
}

TEST_F(CommandServerTest, LogsRootBodiesOnly) {
  auto service = FakeGoodsService::OnForwardPort();
  goods_.host = service->Address();
  Start();
  Post("/root/", "{\"Cmd\":1,\"tag\":\"root-body-1\"}");
  Post("/jfserver/", "jf-body-1");
  std::string normal = log_.Text(LogType::Normal);
  EXPECT_NE(normal.find("GetCPUCount :" + std::to_string(GetCPUCount())), std::string::npos);
  EXPECT_NE(normal.find("{\"Cmd\":1,\"tag\":\"root-body-1\"}"), std::string::npos) << normal;
  EXPECT_EQ(normal.find("jf-body-1"), std::string::npos);
  // Shows that the second body really went through to the goods service, so its absence from the
  // log means it was left out and not that the request failed early.
  ASSERT_EQ(service->Requests().size(), 1u);
}

// SetUp leaves the host empty, which means there is nowhere to forward to. The caller still gets a
// 200, with no body and no content type, and no connection is opened.
TEST_F(CommandServerTest, JfServerWithoutHostAnswersEmpty) {
  auto service = FakeGoodsService::OnForwardPort();
  Start();
  CurlReply r = Post("/jfserver/", "anything");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.HasHeader("Content-Type"));
  EXPECT_FALSE(r.HasHeader("Access-Control-Allow-Origin"));
  EXPECT_EQ(service->Connections(), 0);
}

TEST_F(CommandServerTest, JfServerForwardsByteForByte) {
  auto service = FakeGoodsService::OnForwardPort();
  goods_.host = service->Address();
  Start();
  // The length is given because the text holds a NUL, at which a plain C string would end: 4 code
  // page bytes, the NUL, 8 bytes of JSON and the line break make 15. The reply below is 4 + 1 + 2
  // = 7 bytes, which its Content-Length must match.
  const std::string body = std::string("\xc9\xcc\xc6\xb7\0{\"id\":3}\r\n", 15);
  const std::string reply = std::string("\xb3\xc9\xb9\xa6\0ok", 7);
  service->SetReply("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + reply);
  CurlReply r = Post("/JFSERVER/goods", body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, reply);
  EXPECT_FALSE(r.HasHeader("Content-Type"));
  ASSERT_EQ(service->Requests().size(), 1u);
  const std::string sent = service->Requests()[0];
  // The 4 steps over the blank line that ends the headers; the rest must be the body and nothing
  // more.
  EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), body);
  // rfind from position 0 tests whether the text begins with this. The caller's own path,
  // /JFSERVER/goods, isn't passed on: the goods service sees /shangpin.
  EXPECT_EQ(sent.rfind("POST /shangpin HTTP/1.1\r\nHost: " + service->Address() + ":58760\r\n", 0),
            0u);

  // A failing goods service is an empty 200 to the caller.
  service->SetReply("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
  r = Post("/jfserver/", "x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The caller can't tell this failure from an empty answer; the status is found only in the error
  // log.
  EXPECT_NE(log_.Text(LogType::Error).find("ClientHttpSend失败：500"), std::string::npos);
}

// Only a POST with a body reaches the goods service: a page's <img> or <script> (GET), a HEAD, a
// preflight or an empty POST is answered here and logged.
TEST_F(CommandServerTest, JfServerForwardsOnlyPostsWithABody) {
  auto service = FakeGoodsService::OnForwardPort();
  goods_.host = service->Address();
  service->SetReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Start();
  // The method is judged before the body, so a GET without a body gets 405 and not 400. The HEAD
  // case expects the same status and Allow header but no text, since a reply to HEAD carries no
  // body. The one case that is forwarded comes last.
  struct Case {
    std::string method, body;
    int status;
    std::string allow, reply;
  } cases[] = {
      {"GET", "", 405, "POST", "only POST is passed on to the goods service\r\n"},
      {"GET", "x", 405, "POST", "only POST is passed on to the goods service\r\n"},
      {"HEAD", "", 405, "POST", ""},
      {"OPTIONS", "", 405, "POST", "only POST is passed on to the goods service\r\n"},
      {"PUT", "x", 405, "POST", "only POST is passed on to the goods service\r\n"},
      {"POST", "", 400, "", "an empty body is not passed on to the goods service\r\n"},
      {"POST", "x", 200, "", "ok"},
  };
  int forwarded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    RawClient client("127.0.0.1", port_);
    // A raw socket gives full control over the method and the declared length. "Connection: close"
    // is needed for ReadUntilClose to end once the reply is in.
    client.Send(c.method +
                " /jfserver/?img=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
    const std::string got = client.ReadUntilClose(10s);
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    CurlReply r;
    // "HTTP/1.1 " takes 9 characters, so the three digits of the status start at offset 9.
    r.status = std::atoi(got.substr(9, 3).c_str());
    // The 2 keeps the line break of the last header, so that each header line ends the same way
    // for the lookup.
    r.headers = got.substr(0, end + 2);
    r.body = got.substr(end + 4);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Allow"), c.allow);
    EXPECT_EQ(r.body, c.reply);
    if (c.status == 200) ++forwarded;
    // Checked after each case: the count stays 0 through the six refusals and becomes 1 with the
    // last POST, so a refused request can't have opened a connection unnoticed.
    EXPECT_EQ(service->Connections(), forwarded);
  }
  // The entry gives method, target, body size and status, enough to find the page that sent the
  // request.
  std::string normal = log_.Text(LogType::Normal);
  EXPECT_NE(normal.find("GET /jfserver/?img=1 (0 bytes) not passed on: 405"), std::string::npos)
      << normal;
  EXPECT_NE(normal.find("POST /jfserver/?img=1 (0 bytes) not passed on: 400"), std::string::npos);
}

// The name the page logs in with is kept up to kMaxAccountBytes; a longer one (17 MiB in the
// attack) is refused, logged once, and the query answers that nobody is logged in.
TEST_F(CommandServerTest, AccountNameIsBounded) {
  Start();
  // Both sides of the limit. The third name is kMaxAccountBytes - 1 letters plus one character of
  // 3 bytes, so 2 bytes too long; cutting it at the limit would leave a broken character, which is
  // why it is refused whole.
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {std::string(kMaxAccountBytes, 'a'), true},
      // The longest reply: every byte escaped.
      {std::string(kMaxAccountBytes, '\x01'), true},
      // Refused, not cut at a character.
      {std::string(kMaxAccountBytes - 1, 'a') + "\xE5\xBC\xA0", false},
      {std::string(kMaxAccountBytes + 1, 'a'), false},
      {std::string(17 << 20, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    // A name is in place before each attempt, so a refused one is seen to clear it: the reply must
    // be -1 and not "before".
    account_.Set("before");
    EXPECT_EQ(account_.Set(c.name), c.kept);
    CurlReply r = Post("/root/", "{\"Cmd\":1}");
    EXPECT_EQ(r.status, 200);
    EXPECT_LE(r.body.size(), kMaxAccountReplyBytes);
    if (c.kept)
      EXPECT_NE(r.body.find("\"Result\":1"), std::string::npos);
    else
      EXPECT_EQ(r.body, "{\"Result\":-1}");
  }
  // The last three names are counted though only the first of them is logged. That one is
  // kMaxAccountBytes + 2 long, so the entry searched for below must carry that size, and the size
  // of the next one must be missing.
  EXPECT_EQ(account_.Refused(), 3u);
  std::string errors = log_.Text(LogType::Error);
  EXPECT_NE(
      errors.find("account name of " + std::to_string(kMaxAccountBytes + 2) + " bytes refused"),
      std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("account name of " + std::to_string(kMaxAccountBytes + 1)),
            std::string::npos)
      << "logged once";
}

TEST_F(CommandServerTest, DeflatesLongTextualReplies) {
  Start();
  // The error reply echoes the body, so a long broken body gives a long text reply.
  const std::string body = "{" + std::string(2000, 'z');
  const std::string expected = kJsonError + body;

  // curl sends no Accept-Encoding of its own, so this reply has to come uncompressed.
  CurlReply plain = Post("/root/", body);
  EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
  EXPECT_EQ(plain.body, expected);

  // The header is set by hand and without --compressed, so curl hands over the body still
  // compressed and it can be checked here. gzip is offered first, yet deflate is the coding used.
  CurlReply raw = Post("/root/", body, "-H 'Accept-Encoding: gzip, deflate'");
  EXPECT_EQ(raw.Header("Content-Encoding"), "deflate");
  EXPECT_LT(raw.body.size(), expected.size());
  EXPECT_EQ(DeflateDecompress(raw.body), expected);

  // Here curl unpacks the reply itself, which shows that a client other than our own
  // DeflateDecompress can read the format.
  CurlReply curlDecoded = Post("/root/", body, "--compressed");
  EXPECT_EQ(curlDecoded.body, expected);

  // Short replies and a refused coding stay plain.
  EXPECT_FALSE(
      Post("/root/", "{\"Cmd\":7}", "-H 'Accept-Encoding: deflate'").HasHeader("Content-Encoding"));
  // A quality of 0 says that the coding is not acceptable, so finding the word "deflate" in the
  // header is not enough to compress.
  EXPECT_FALSE(
      Post("/root/", body, "-H 'Accept-Encoding: deflate;q=0'").HasHeader("Content-Encoding"));
}

TEST_F(CommandServerTest, RefusesOversizedAndMalformedRequestsAndKeepsServing) {
  Start();
  // TestOptions leaves the body limit at its default, which 10 MiB exceeds.
  const std::string big(10 * 1024 * 1024, 'a');
  // With and without "Expect: 100-continue": refused from the declared length.
  EXPECT_EQ(Post("/root/", big).status, 413);
  // An empty "Expect:" makes curl drop that header and start on the body without waiting for an
  // interim answer.
  EXPECT_EQ(Post("/root/", big, "-H 'Expect:'").status, 413);

  {
    RawClient c("127.0.0.1", port_);
    // ReadUntilClose also checks that the connection ends after the error: once a request can't be
    // parsed, the server can't know where the next one begins.
    c.Send("THIS IS NOT HTTP\r\n\r\n");
    EXPECT_EQ(c.ReadUntilClose(5s).rfind("HTTP/1.1 400", 0), 0u);
  }
  {
    RawClient c("127.0.0.1", port_);
    c.Send("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n");
    EXPECT_EQ(c.ReadUntilClose(5s).rfind("HTTP/1.1 400", 0), 0u);
  }
  {
    RawClient c("127.0.0.1", port_);
    // The single 64 KiB header line is above the header limit, which has its own status, 431,
    // apart from the 413 for bodies.
    c.Send("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'h') +
           "\r\n\r\n");
    EXPECT_EQ(c.ReadUntilClose(5s).rfind("HTTP/1.1 431", 0), 0u);
  }
  // After the five refusals a normal command on a new connection must still be answered in full.
  account_.Set("a1");
  CurlReply r = Post("/root/", "{\"Cmd\":1}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"wbacc\":\"a1\",\"Result\":1}");
}

// A reply bigger than the socket takes at once, to a client that reads it late, arrives whole, and
// the connection goes on with the request behind it.
TEST_F(CommandServerTest, LongReplyToALateReaderArrivesWholeAndServingGoesOn) {
  HttpServerOptions o = TestOptions();
  // The default limit refuses even 10 MiB, so it is raised to let the 16 MiB body in.
  o.bodyLimit = 32 * 1024 * 1024;
  Start(o);
  account_.Set("a1");
  RawClient c("127.0.0.1", port_);
  // The error reply echoes the body: 16 MB back, more than loopback buffers hold.
  const std::string body = "{" + std::string(16 * 1024 * 1024, 'z');
  // The second request goes out right behind the first, so it is waiting while the long reply is
  // being written. Its "Connection: close" ends the read below.
  c.Send("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body +
         "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 9\r\n\r\n"
         "{\"Cmd\":1}");
  // Nothing is read for this long, so the server's write fills the socket buffers and has to be
  // resumed later.
  std::this_thread::sleep_for(300ms);
  std::string got = c.ReadUntilClose(10s);
  EXPECT_EQ(got.rfind("HTTP/1.1 504 ", 0), 0u);
  // The pattern runs from the end of the first headers through the whole echo into the next status
  // line, so a lost, doubled or stray byte anywhere in the 16 MiB makes the search fail.
  size_t echo = got.find("\r\n\r\n" + kJsonError + body + "HTTP/1.1 200 ");
  EXPECT_NE(echo, std::string::npos);
  EXPECT_TRUE(got.ends_with("{\"wbacc\":\"a1\",\"Result\":1}"));
}

TEST_F(CommandServerTest, PipelinedRequestsOnOneConnection) {
  Start();
  RawClient c("127.0.0.1", port_);
  const std::string one =
      "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n{\"Cmd\":7}";
  const std::string last =
      "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  // All three requests arrive together, so the server must keep what it has read past the end of
  // one request and start the next from it. The third asks for the close.
  c.Send(one + one + last);
  std::string all = c.ReadUntilClose(5s);
  size_t first = all.find(kUnknown);
  ASSERT_NE(first, std::string::npos) << all;
  // Searching from one past the first match finds the second reply and not the first again.
  EXPECT_NE(all.find(kUnknown, first + 1), std::string::npos);
  EXPECT_NE(all.find("HTTP/1.1 504"), std::string::npos);
}

TEST_F(CommandServerTest, SlowClientsAreCutOffAndDoNotStopService) {
  HttpServerOptions o = TestOptions();
  // Both limits lie well under the 5 s that each ClosedWithin allows below, so a slow machine
  // doesn't make the test fail.
  o.requestDeadline = 500ms;
  o.idleTimeout = 1000ms;
  Start(o);
  // 50 clients that begin a request and never finish it, and one that never begins.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
    // Stops in the middle of a header name, so the request can never be complete.
    slow.back()->Send("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le");
  }
  RawClient idle("127.0.0.1", port_);
  // With 3 threads and 50 unfinished requests, this is answered only if a waiting client doesn't
  // occupy a thread.
  CurlReply r = Post("/root/", "{\"Cmd\":1}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"Result\":-1}");
  for (auto& c : slow) EXPECT_TRUE(c->ClosedWithin(5s));
  EXPECT_TRUE(idle.ClosedWithin(5s));
  EXPECT_EQ(Post("/root/", "{\"Cmd\":1}").status, 200);
}

TEST_F(CommandServerTest, RootStaysServedWhileForwardsHangAndStopIsPrompt) {
  auto service = FakeGoodsService::OnForwardPort();
  service->SetHang();
  goods_.host = service->Address();
  Start();
  std::vector<std::unique_ptr<RawClient>> pending;
  for (int i = 0; i < 20; ++i) {
    pending.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
    pending.back()->Send(
        "POST /jfserver/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nq");
  }
  // Makes sure all 20 forwards are hanging before /root/ is tried; otherwise the commands might be
  // answered before the server is under load. 20 is far more than the 3 threads, so a forward that
  // blocked its thread would show.
  ASSERT_TRUE(service->WaitForRequests(20, 10s));
  for (int i = 0; i < 5; ++i) {
    CurlReply r = Post("/root/", "{\"Cmd\":7}", "--max-time 5");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kUnknown);
  }
  // Stopping drops the pending forwards: the goods service sees its connections close.
  auto stopped = std::async(std::launch::async, [this] { server_.reset(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  // Fewer than 1 open means none are left. The waiting clients must be let go as well, which the
  // next line checks.
  EXPECT_TRUE(service->WaitForOpenBelow(1, 10s));
  for (auto& c : pending) EXPECT_TRUE(c->ClosedWithin(5s));
}

TEST_F(CommandServerTest, AccountChangesAreSeenWhole) {
  Start();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Switches between no name and the longest one allowed, so a reply built from a half-changed
    // name would differ visibly from both.
    for (int i = 0; !stop; ++i) account_.Set(i % 2 ? std::string(kMaxAccountBytes, 'x') : "");
  });
  RawClient c("127.0.0.1", port_);
  const std::string req =
      "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n{\"Cmd\":1}";
  const std::string full =
      "{\"wbacc\":\"" + std::string(kMaxAccountBytes, 'x') + "\",\"Result\":1}";
  for (int i = 0; i < 200; ++i) {
    c.Send(req);
    // The closing brace of the JSON is the first one in the reply, as neither the headers nor the
    // name holds one, so the read stops exactly at the end of this answer.
    std::string got = c.ReadUntil("}", 5s);
    std::string body = got.substr(got.find("\r\n\r\n") + 4);
    // EXPECT and not ASSERT: returning early would skip the join below, and destroying a running
    // std::thread ends the whole program.
    EXPECT_TRUE(body == full || body == "{\"Result\":-1}") << body;
  }
  stop = true;
  writer.join();
}

// Goes the whole way from the configuration file to a running server, then sends a command to the
// configured address.
TEST(StationOptions, PortAndBindAddressFromSetConfig) {
  ScopedLogFolder log;
  test::TempDir dir;
  struct Case {
    std::string ini, address;
  } cases[] = {
      {"[web]\r\nport=0\r\n", "127.0.0.1"},  // loopback unless configured otherwise
      {"[web]\r\nport=0\r\nbind=127.0.0.2\r\n", "127.0.0.2"},
  };
  for (const auto& c : cases) {
    test::WriteFile(dir / "SetConfig.ini", c.ini);
    CashierAccount account;
    CommandServer web(7, CommandServer::StationOptions(LoadStationSettings(dir.Path())), {},
                      account);
    auto& server = web.Server();
    EXPECT_EQ(server.LocalEndpoint().address().to_string(), c.address);
    // Without a thread setting in the file there is one thread plus two per CPU, so 9 on a machine
    // with 4.
    EXPECT_EQ(server.ThreadCount(), 1u + 2u * static_cast<unsigned>(GetCPUCount()));
    // The first constructor argument comes back unchanged.
    EXPECT_EQ(web.MainHandle(), 7);
    CurlReply r = CurlPost(
        "http://" + c.address + ":" + std::to_string(server.LocalEndpoint().port()) + "/root/",
        "{\"Cmd\":1}");
    EXPECT_EQ(r.body, "{\"Result\":-1}");
  }
}

}  // namespace
}  // namespace tavro
