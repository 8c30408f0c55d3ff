// The forwarding client against a goods service of the test's own on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/write.hpp>

#include "FakeGoodsService.h"
#include "HttpTestSupport.h"
#include "base/Aes.h"
#include "base/StationConfig.h"
#include "http/ForwardClient.h"
#include "http/HttpClientConnection.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::FakeGoodsService;
using test::ScopedLogFolder;

// ClientHttpSend is handed this key as well, though it sends the body as given; it is the Cipher
// variant that enciphers with it.
const std::string kKey = "m!2Rt{}q_+=u9Kd";

// Gives the request as the bytes that go over the wire. Other tests compare what the service
// received with this text, and HeaderLinesInTheirOrder checks the text itself against literals.
std::string Serialize(const std::string& host, const std::string& port, const std::string& body) {
  std::ostringstream os;
  os << MakeForwardRequest(host, port, "shangpin", body, kForwardContentType);
  return os.str();
}

TEST(ForwardRequest, HeaderLinesInTheirOrder) {
  // Each expected text is compared whole, so order, spelling and spacing of the headers all count.
  // The IPv6 address gets brackets, [::1]:58760, as its own colons would otherwise run into the
  // port.
  struct Case {
    std::string host, port, body, expected;
  } cases[] = {
      {"10.1.2.3", "58760", "abc",
       "POST /shangpin HTTP/1.1\r\nHost: 10.1.2.3:58760\r\nAccept: */*\r\nUser-Agent: " +
           std::string(kForwardUserAgent) +
           "\r\nKeep-Alive: 1\r\nConnection: Keep-Alive\r\nContent-Length: 3\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\n\r\nabc"},
      // Port 80 is left out of Host; an empty body has no Content-Type.
      {"goods.local", "80", "",
       "POST /shangpin HTTP/1.1\r\nHost: goods.local\r\nAccept: */*\r\nUser-Agent: " +
           std::string(kForwardUserAgent) +
           "\r\nKeep-Alive: 1\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
      {"::1", "58760", "",
       "POST /shangpin HTTP/1.1\r\nHost: [::1]:58760\r\nAccept: */*\r\nUser-Agent: " +
           std::string(kForwardUserAgent) +
           "\r\nKeep-Alive: 1\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Serialize(c.host, c.port, c.body), c.expected) << c.port;
}

TEST(ClientHttpSend, ServiceReceivesExactlyTheRequestBytes) {
  ScopedLogFolder log;
  FakeGoodsService service("127.0.0.1", 0);
  service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  // Bytes of the code page, a NUL and line breaks pass unchanged.
  const std::string data = std::string("\xc9\xcc\xc6\xb7 {\"a\":1}\0\r\nend", 18);
  std::string result, error;
  // The null pointer means that no connection is supplied, so the call opens one to the given host
  // and port. The last argument is the time limit.
  ASSERT_TRUE(ClientHttpSend(data, result, error, kKey, "127.0.0.1", service.PortText(), "shangpin",
                             nullptr, 5000));
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(error, "");
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], Serialize("127.0.0.1", service.PortText(), data));
}

TEST(ClientHttpSend, RepliesAndFailures) {
  // Only a whole 200 reply counts as success, even when it is empty. Other statuses are logged as
  // they came, and the redirect isn't followed. 505 and 404 also stand for failures in which the
  // service sent no such status: 505 for a reply that isn't HTTP/1.x, 404 for a connection that
  // closed before the reply was complete.
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::string result;
    std::string errorLog;  // expected in the LogType::Error log; "" means nothing logged
  } cases[] = {
      {"200 with body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello", ""},
      {"200 empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, "", ""},
      {"interim 100 skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, "ok",
       ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       true, "abc", ""},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nuntil-eof", true, "until-eof", ""},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nfail", false, "",
       "ClientHttpSend失败：500"},
      {"redirect", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", false, "",
       "ClientHttpSend失败：302"},
      {"not HTTP", "hello there\r\n\r\n", false, "", "ClientHttpSend失败：505"},
      {"HTTP/2", "HTTP/2 200\r\n\r\n", false, "", "ClientHttpSend失败：505"},
      {"closed without reply", "", false, "", "ClientHttpSend失败：404"},
      {"body broken off", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, "",
       "ClientHttpSend失败：404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so an entry from an earlier case can't satisfy or spoil the
    // check of the log.
    ScopedLogFolder log;
    FakeGoodsService service("127.0.0.1", 0);
    service.SetReply(c.reply);
    // Filled beforehand to show that both outputs are overwritten, also when the call fails, so a
    // caller never takes an old result for a new one.
    std::string result = "stale", error = "stale";
    EXPECT_EQ(ClientHttpSend("x", result, error, kKey, "127.0.0.1", service.PortText(), "shangpin",
                             nullptr, 5000),
              c.ok);
    EXPECT_EQ(result, c.result);
    // Stays empty even for the failed replies: once the service has been reached, these failures
    // are told by the return value and the log.
    EXPECT_EQ(error, "");
    std::string logged = log.Text(LogType::Error);
    if (c.errorLog.empty())
      EXPECT_EQ(logged, "");
    else
      EXPECT_NE(logged.find(c.errorLog), std::string::npos) << logged;
  }
}

// The reverse of a bad reply: when no connection comes about, the reason is handed back in `error`
// and the log stays empty. The second call fails on the port text, which is neither a number nor a
// known service.
TEST(ClientHttpSend, NothingListeningFailsWithoutLogging) {
  ScopedLogFolder log;
  std::string result, error;
  EXPECT_FALSE(ClientHttpSend("x", result, error, kKey, "127.0.0.1",
                              std::to_string(test::UnusedPort()), "shangpin", nullptr, 5000));
  EXPECT_EQ(result, "");
  EXPECT_NE(error, "");
  EXPECT_FALSE(ClientHttpSend("x", result, error, kKey, "127.0.0.1", "not-a-port", "shangpin",
                              nullptr, 5000));
  EXPECT_NE(error, "");
  EXPECT_EQ(log.Text(LogType::Error), "");
}

TEST(ClientHttpSend, ReceiveTimeOutFails) {
  ScopedLogFolder log;
  FakeGoodsService service("127.0.0.1", 0);
  // The service takes the request and stays silent, so only the limit of 300 can end the call. The
  // log shows it as 404, just like a connection that closed without a reply.
  service.SetHang();
  std::string result, error;
  EXPECT_FALSE(ClientHttpSend("x", result, error, kKey, "127.0.0.1", service.PortText(), "shangpin",
                              nullptr, 300));
  EXPECT_NE(log.Text(LogType::Error).find("ClientHttpSend失败：404"), std::string::npos);
}

TEST(ClientHttpSend, GivenConnectionIsUsedAndKeptOpen) {
  ScopedLogFolder log;
  FakeGoodsService service("127.0.0.1", 0);
  // By default the fake service closes after each reply; without keepOpen the second request would
  // find the connection gone.
  service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA", /*keepOpen=*/true);
  HttpClientSocket conn("127.0.0.1", service.PortText(), 5000);
  std::string result, error;
  // The host "ignored" and port "1" lead nowhere. The calls succeed because the supplied
  // connection is used in their place.
  ASSERT_TRUE(ClientHttpSend("one", result, error, kKey, "ignored", "1", "shangpin", &conn, 5000));
  ASSERT_TRUE(ClientHttpSend("two", result, error, kKey, "ignored", "1", "shangpin", &conn, 5000));
  EXPECT_EQ(result, "A");
  // Two requests over one connection: the call neither opens its own nor closes the one it was
  // given.
  EXPECT_EQ(service.Connections(), 1);
  ASSERT_EQ(service.Requests().size(), 2u);
  EXPECT_TRUE(service.Requests()[1].ends_with("\r\n\r\ntwo"));
}

TEST(ClientHttpSendCipher, EnciphersTheBodyAndDeciphersTheReply) {
  ScopedLogFolder log;
  FakeGoodsService service("127.0.0.1", 0);
  // The 18 bytes don't fill two AES blocks of 16, so 14 zero bytes are added to reach 32.
  const std::string replyPlain = "{\"goods\":\"\xc9\xcc\xc6\xb7!!\"}";  // 18 bytes: two blocks
  const std::string replyCipher = AesEncodeStr(replyPlain, kKey, AesKeySize::aks128, true);
  service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(replyCipher.size()) +
                   "\r\n\r\n" + replyCipher);
  // 100 bytes are filled up to 112, which become 152 characters of Base64.
  const std::string data(100, 'q');  // long enough for the Base64 text to break its lines
  std::string result, error;
  ASSERT_TRUE(ClientHttpSendCipher(data, result, error, kKey, "127.0.0.1", service.PortText(),
                                   "shangpin", nullptr, 5000));
  // The zero bytes that filled the last block are kept.
  EXPECT_EQ(result, replyPlain + std::string(32 - replyPlain.size(), '\0'));
  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string sent = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
  // The same text and key give the same cipher text, so the body can be compared directly instead
  // of only being deciphered.
  EXPECT_EQ(sent, AesEncodeStr(data, kKey, AesKeySize::aks128, true));
  EXPECT_NE(sent.find("\r\n"), std::string::npos);
  // Cut to 100 because the deciphered text still has the 12 filling bytes at its end.
  EXPECT_EQ(AesDecodeStr(sent, kKey, AesKeySize::aks128, true).substr(0, 100), data);
}

TEST(ClientHttpSendCipher, EmptyAndUndecipherableReplies) {
  {
    ScopedLogFolder log;
    FakeGoodsService service("127.0.0.1", 0);
    // An empty reply counts as success and isn't put through the decipherer, which would otherwise
    // have no block to work on.
    service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    std::string result = "stale", error;
    EXPECT_TRUE(ClientHttpSendCipher("x", result, error, kKey, "127.0.0.1", service.PortText(),
                                     "shangpin", nullptr, 5000));
    EXPECT_EQ(result, "");
    EXPECT_EQ(log.Text(LogType::Error), "");
  }
  {
    ScopedLogFolder log;
    FakeGoodsService service("127.0.0.1", 0);
    // "abcd" is valid Base64 but stands for only 3 bytes, less than one AES block.
    service.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd");
    std::string result, error;
    EXPECT_FALSE(ClientHttpSendCipher("x", result, error, kKey, "127.0.0.1", service.PortText(),
                                      "shangpin", nullptr, 5000));
    EXPECT_EQ(result, "");
    // The HTTP exchange went well, so this failure is reported both in `error` and in the log,
    // whereas a bad status leaves `error` empty.
    EXPECT_EQ(error, "Invalid buffer size for decryption");
    EXPECT_NE(log.Text(LogType::Error).find("Invalid buffer size for decryption"),
              std::string::npos);
  }
}

// The forward functions take a host and a key but no port, so the fake service has to listen on
// the fixed port 58760. Each test gets its own loopback address for that, and sets goods_.host to
// it when it wants requests to arrive.
class HttpForwardTest : public ::testing::Test {
 protected:
  void SetUp() override { service_ = FakeGoodsService::OnForwardPort(); }

  ScopedLogFolder log_;
  std::unique_ptr<FakeGoodsService> service_;
  // A key of the café's own: the one handed in is the one used.
  ForwardTarget goods_{"", "another forward key"};
};

TEST_F(HttpForwardTest, NoHostMeansNoAttempt) {
  goods_.host = "";
  // An earlier result must be cleared even though nothing is sent, or the caller would pass it on
  // as the answer.
  std::string result = "stale";
  HttpForward(goods_, "x", result);
  EXPECT_EQ(result, "");
  result = "stale";
  HttpForwardCipher(goods_, "x", result);
  EXPECT_EQ(result, "");
  EXPECT_EQ(service_->Connections(), 0);
  EXPECT_EQ(log_.Text(LogType::Error), "");
}

TEST_F(HttpForwardTest, PostsToTheGoodsServicePort) {
  goods_.host = service_->Address();
  service_->SetReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\ngoods");
  std::string result;
  HttpForward(goods_, "plain body", result);
  EXPECT_EQ(result, "goods");
  ASSERT_EQ(service_->Requests().size(), 1u);
  // The plain variant sends the body unenciphered, although goods_ has a key.
  EXPECT_EQ(service_->Requests()[0], Serialize(service_->Address(), "58760", "plain body"));

  const std::string cipher = AesEncodeStr("answer", goods_.key, AesKeySize::aks128, true);
  service_->SetReply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cipher.size()) +
                     "\r\n\r\n" + cipher);
  HttpForwardCipher(goods_, "question", result);
  // 6 letters and 10 zero bytes make one block of 16; the filling is passed on to the caller.
  EXPECT_EQ(result, std::string("answer") + std::string(10, '\0'));

  service_->SetReply("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
  // `result` still holds the previous answer here, so the empty text below shows that a failed
  // forward clears it.
  HttpForward(goods_, "x", result);
  EXPECT_EQ(result, "");
  EXPECT_NE(log_.Text(LogType::Error).find("ClientHttpSend失败：500"), std::string::npos);
}

// The page's variant runs on an I/O context and gives the same result as the blocking call.
TEST_F(HttpForwardTest, EncipheredForwardWithoutBlocking) {
  goods_.host = service_->Address();
  const std::string cipher = AesEncodeStr("answer", goods_.key, AesKeySize::aks128, true);
  service_->SetReply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cipher.size()) +
                     "\r\n\r\n" + cipher);
  boost::asio::io_context io;
  // Optional, so that a handler that never ran can be told from one that ran with an empty result.
  std::optional<std::string> result;
  // Only starts the work. The handler runs inside run_for below, while `result` is still in scope,
  // so capturing it by reference is sound.
  AsyncHttpForwardCipher(io.get_executor(), goods_, "question",
                         [&](std::string r) { result = std::move(r); });
  // Returns as soon as no work is left; the 20 seconds only limit a forward that hangs.
  io.run_for(std::chrono::seconds(20));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::string("answer") + std::string(10, '\0'));
  ASSERT_EQ(service_->Requests().size(), 1u);
  EXPECT_EQ(service_->Requests()[0],
            Serialize(service_->Address(), "58760",
                      AesEncodeStr("question", goods_.key, AesKeySize::aks128, true)));
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A goods service that is down writes one entry with the reason, whatever the number of requests,
// and one more when it answers again; the page's forwards and the plain ones share the outage.
TEST_F(HttpForwardTest, AnOutageIsLoggedOnceWithItsReasonAndOnceWhenItEnds) {
  goods_.host = service_->Address();
  const std::string cipher = AesEncodeStr("ok", goods_.key, AesKeySize::aks128, true);
  const std::string fine =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cipher.size()) + "\r\n\r\n" + cipher;
  // The steps build on each other. The third fails twice and writes its entry; the fourth fails
  // once in another way, which is still the same outage and writes nothing; so the fifth reports 2
  // + 1 = 3 failed requests. Changing the number of requests in a failing step changes the count
  // expected later.
  struct Step {
    std::string reply;  // "": nothing listens any more
    int requests;
    bool expectResult;
    std::string expectLogged;  // the new error entry this step writes, "" for none
  } steps[] = {
      {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", 3, false, "ClientHttpSend失败：500"},
      {fine, 2, true, "works again; 3 requests failed meanwhile"},
      {"hello there\r\n\r\n", 2, false, "ClientHttpSend失败：505 (the reply is not HTTP/1.x)"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", 1, false, ""},
      {fine, 1, true, "works again; 3 requests failed meanwhile"},
      {"", 3, false, "ClientHttpSend失败：cannot connect: Connection refused"},
  };
  std::string before;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expectLogged + " / " + step.reply);
    // An empty reply takes the service away for good, so such a step has to be the last: a later
    // one would call SetReply on a null pointer.
    if (step.reply.empty())
      service_.reset();
    else
      service_->SetReply(step.reply);
    for (int i = 0; i < step.requests; ++i) {
      std::string result;
      // Even turns go enciphered and odd ones plain, so a step with several requests uses both and
      // still may write just one entry.
      if (i % 2 == 0) {
        HttpForwardCipher(goods_, "q", result);
        // Two characters are enough, since the deciphered "ok" is followed by filling bytes. The
        // plain variant below hands back the cipher text as it came.
        EXPECT_EQ(result.substr(0, 2), step.expectResult ? "ok" : "");
      } else {
        HttpForward(goods_, "q", result);
        EXPECT_EQ(result, step.expectResult ? cipher : "");
      }
    }
    const std::string now = log_.Text(LogType::Error);
    // The log only grows, so what lies beyond the earlier length was written by this step.
    const std::string added = now.substr(before.size());
    if (step.expectLogged.empty()) {
      EXPECT_EQ(added, "");
    } else {
      // An entry ends with an empty line, so counting those counts entries.
      EXPECT_EQ(Count(added, "\r\n\r\n"), 1u) << added;  // one entry
      EXPECT_NE(added.find(step.expectLogged), std::string::npos) << added;
    }
    before = now;
  }
}

}  // namespace
}  // namespace tavro
