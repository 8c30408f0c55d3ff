// What the command server and the forwarding client hold at most, whatever the peers do: the
// forward's deadline and reply cap, the logged body, the port taken by another process, and the
// descriptors child processes would inherit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "FakeGoodsService.h"
#include "HttpTestSupport.h"
#include "base/Narrow.h"
#include "http/CommandServer.h"
#include "http/WebCommands.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::CurlPost;
using test::CurlReply;
using test::FakeGoodsService;
using test::OtherAccount;
using test::RawClient;
using test::ScopedLogFolder;

// A listening socket on 127.0.0.1:port (0: any) made with the given options, or -1 with errno.
int ListenOn(uint16_t port, bool reuseAddress = false, bool reusePort = false,
             uint32_t address = INADDR_LOOPBACK) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (reusePort) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Keeps the statuses a handler is told.
struct StatusLog {
  std::mutex m;
  std::vector<CommandServerStatus> seen;
  CommandServer::StatusHandler Handler() {
    return [this](const CommandServerStatus& s) {
      std::lock_guard lock(m);
      seen.push_back(s);
    };
  }
  size_t Size() {
    std::lock_guard lock(m);
    return seen.size();
  }
  CommandServerStatus Last() {
    std::lock_guard lock(m);
    return seen.back();
  }
};

long RssBytes() {
  return static_cast<long>(test::RssKb()) * 1024;
}

// The highest resident size seen while it runs.
class RssPeak {
 public:
  RssPeak()
      : peak_(RssBytes()), thread_([this] {
          while (!stop_) {
            long now = RssBytes();
            long seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~RssPeak() { Stop(); }
  long Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_;
  std::thread thread_;
};

class ServerLimitsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    server_.reset();
    goods_.host = "";
    account_.Set("");
  }
  void Start(ForwardLimits forward = {}, HttpServerOptions o = {}) {
    o.port = 0;
    o.threads = 2;
    server_ = std::make_unique<CommandServer>(0, o, goods_, account_, forward);
    ASSERT_TRUE(server_->Server().Listening());
    port_ = server_->Server().LocalEndpoint().port();
  }
  CurlReply Post(const std::string& path, const std::string& body) {
    return CurlPost("http://127.0.0.1:" + std::to_string(port_) + path, body, "--max-time 60");
  }

  ScopedLogFolder log_;
  CashierAccount account_;
  ForwardTarget goods_;
  std::unique_ptr<CommandServer> server_;
  uint16_t port_ = 0;
};

// A goods service that sends a byte every 100 ms, each within the 30 s read time-out, is cut off
// at the forward's deadline; the caller gets the answer of any failed forward.
TEST_F(ServerLimitsTest, TricklingGoodsServiceIsCutAtTheDeadline) {
  auto service = FakeGoodsService::OnForwardPort();
  service->SetStreamedReply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 1000, 1, 100ms);
  goods_.host = service->Address();
  Start(ForwardLimits{1s, kForwardReplyCap});
  auto started = std::chrono::steady_clock::now();
  CurlReply r = Post("/jfserver/", "order");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The whole reply would take 100 s.
  EXPECT_LT(took, 30s);
  EXPECT_LT(service->StreamedBytes(), 1000u);
  EXPECT_NE(log_.Text(LogType::Error).find("ClientHttpSend失败：404"), std::string::npos);
  EXPECT_EQ(ForwardLimits{}.deadline, 30s);
}

// 300 MB from the goods service, with its length declared or not: the forward fails without
// taking in more than the cap.
TEST_F(ServerLimitsTest, HugeGoodsReplyFailsWithinTheCap) {
  constexpr uint64_t kHuge = 300ull * 1000 * 1000;
  auto service = FakeGoodsService::OnForwardPort();
  goods_.host = service->Address();
  Start();
  for (const std::string& head :
       {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHuge) + "\r\n\r\n",
        std::string("HTTP/1.0 200 OK\r\n\r\n")}) {
    service->SetStreamedReply(head, kHuge, 256 * 1024);
    long before = RssBytes();
    RssPeak peak;
    CurlReply r = Post("/jfserver/", "order");
    long grown = peak.Stop() - before;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    if (!test::kSanitizer) {  // resident memory says nothing under a sanitizer
      EXPECT_LT(grown, static_cast<long>(kForwardReplyCap) + 48l * 1024 * 1024) << head;
    }
    EXPECT_LT(service->StreamedBytes(), kHuge / 2) << head;
  }
  EXPECT_NE(log_.Text(LogType::Error).find("ClientHttpSend失败：404"), std::string::npos);
}

// A long body is logged cut, with its size, in one entry; line breaks in it stay inside it (their
// escaping is the log writer's).
TEST_F(ServerLimitsTest, LongRootBodiesAreLoggedCut) {
  Start();
  std::string body = "{\"Cmd\":7,\"x\":\"";
  while (body.size() < 100000) body += "张\r\n18:00:00:000 tanchu-";
  body += "\"}";
  // The reply depends on the JSON reader; the log entry is the point here.
  Post("/root/", body);
  std::string normal = log_.Text(LogType::Normal);
  std::string marker = "…(" + std::to_string(body.size()) + " bytes)";
  size_t at = normal.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Up to the first line break, which the log writes escaped.
  const std::string start = body.substr(0, body.find('\r'));
  size_t from = normal.find(start);
  ASSERT_NE(from, std::string::npos);
  EXPECT_LE(at - from, kLoggedBodyLimit + 4 * kLoggedBodyLimit / 5);  // "\r\n" takes 4 bytes
  EXPECT_EQ(normal.find(start, from + 1), std::string::npos);
  EXPECT_EQ(normal.find("\r\n18:00:00:000 tanchu-"), std::string::npos) << "no forged entry";

  const std::string cut = LoggedBody(body, body.size());
  EXPECT_TRUE(IsValidUtf8(cut));
  EXPECT_EQ(LoggedBody("{\"Cmd\":1}", 9), "{\"Cmd\":1}");
}

// A port held by another process at start is taken once it is free; stopping never waits for it.
TEST_F(ServerLimitsTest, BusyPortIsTriedAgainUntilFree) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  HttpServerOptions o;
  o.port = ntohs(a.sin_port);
  o.threads = 2;
  o.listenRetry = 100ms;
  server_ = std::make_unique<CommandServer>(0, o, goods_, account_);
  EXPECT_FALSE(server_->Server().Listening());
  EXPECT_TRUE(server_->Server().Retrying());
  std::this_thread::sleep_for(500ms);  // several attempts
  close(holder);
  for (int i = 0; i < 100 && !server_->Server().Listening(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(server_->Server().Listening());
  account_.Set("a1");
  CurlReply r = CurlPost("http://127.0.0.1:" + std::to_string(o.port) + "/root/", "{\"Cmd\":1}");
  EXPECT_EQ(r.body, "{\"wbacc\":\"a1\",\"Result\":1}");
  std::string errors = log_.Text(LogType::Error);
  size_t entries = 0;
  for (size_t at = errors.find("cannot listen"); at != std::string::npos;
       at = errors.find("cannot listen", at + 1))
    ++entries;
  EXPECT_EQ(entries, 1u) << errors;

  // Stopping while the port is still busy returns at once.
  int again = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  a.sin_port = 0;
  ASSERT_EQ(bind(again, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(again, 4), 0);
  getsockname(again, reinterpret_cast<sockaddr*>(&a), &len);
  o.port = ntohs(a.sin_port);
  o.listenRetry = 3s;
  server_ = std::make_unique<CommandServer>(0, o, goods_, account_);
  auto stopped = std::async(std::launch::async, [this] { server_.reset(); });
  EXPECT_EQ(stopped.wait_for(1s), std::future_status::ready);
  close(again);
}

// Another account's program listening on the command port: the server says so (with that
// account, for the owner), tries a bounded number of times, then stops and says so once more; a
// handler set later hears the state at once. When the port is free in time, it is taken.
TEST_F(ServerLimitsTest, PortTakenByAnotherAccountIsReportedAndGivenUp) {
  for (bool leaves : {true, false}) {
    SCOPED_TRACE(leaves ? "the squatter leaves" : "the squatter stays");
    auto squatter = std::make_unique<OtherAccount>([] {
      int fd = ListenOn(0);
      return fd < 0 ? -1 : static_cast<int>(PortOf(fd));
    });
    const int port = squatter->Result(10s);
    ASSERT_GT(port, 0);
    HttpServerOptions o;
    o.port = static_cast<uint16_t>(port);
    o.threads = 2;
    o.listenRetry = 100ms;
    o.listenTries = 5;
    server_ = std::make_unique<CommandServer>(0, o, goods_, account_);
    CommandServerStatus now = server_->Status();
    EXPECT_EQ(now.state, ListenState::kPortTaken);
    EXPECT_EQ(now.port, port);
    EXPECT_TRUE(now.retrying);
    ASSERT_TRUE(now.holderUid.has_value());
    EXPECT_EQ(*now.holderUid, OtherAccount::Switches() ? OtherAccount::kUid : getuid());
    StatusLog told;
    server_->OnStatusChange(told.Handler());
    ASSERT_EQ(told.Size(), 1u);
    EXPECT_EQ(told.Last().state, ListenState::kPortTaken);
    if (leaves) squatter.reset();
    ASSERT_TRUE(test::Eventually([&] { return told.Size() == 2; }, 10s));
    std::this_thread::sleep_for(700ms);  // past the tries: nothing more
    EXPECT_EQ(told.Size(), 2u);
    now = server_->Status();
    EXPECT_FALSE(now.retrying);
    EXPECT_EQ(told.Last().state, now.state);
    const std::string errors = log_.Text(LogType::Error);
    EXPECT_NE(errors.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << errors;
    if (leaves) {
      EXPECT_EQ(now.state, ListenState::kListening);
      EXPECT_EQ(errors.find("stops trying"), std::string::npos);
      account_.Set("a1");
      EXPECT_EQ(CurlPost("http://127.0.0.1:" + std::to_string(port) + "/root/", "{\"Cmd\":1}").body,
                "{\"wbacc\":\"a1\",\"Result\":1}");
    } else {
      EXPECT_EQ(now.state, ListenState::kPortTaken);
      EXPECT_NE(errors.find("still taken after 5 more tries"), std::string::npos) << errors;
      EXPECT_FALSE(server_->Server().Listening());
    }
    server_.reset();
  }
}

// While the server listens, no other socket can share its port, whatever options it sets: the
// server sets SO_REUSEADDR (Linux lets no one bind beside a listening socket with it) and not
// SO_REUSEPORT (the one that would let a second listener in).
TEST_F(ServerLimitsTest, NoOtherSocketSharesTheListeningPort) {
  Start();
  struct Case {
    const char* what;
    bool reuseAddress, reusePort;
    uint32_t address;
  } cases[] = {
      {"plain", false, false, INADDR_LOOPBACK},
      {"SO_REUSEADDR", true, false, INADDR_LOOPBACK},
      {"SO_REUSEPORT", false, true, INADDR_LOOPBACK},
      {"both", true, true, INADDR_LOOPBACK},
      {"both, any address", true, true, INADDR_ANY},
  };
  for (const auto& c : cases) {
    for (bool other : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (other ? ", another account" : ", this account"));
      const uint16_t port = port_;
      auto probe = [port, c] {
        int fd = ListenOn(port, c.reuseAddress, c.reusePort, c.address);
        return fd >= 0 ? 0 : errno;
      };
      int result;
      if (other) {
        OtherAccount account(probe);
        result = account.Result(10s);
      } else {
        result = probe();
      }
      EXPECT_EQ(result, EADDRINUSE);
    }
  }
  EXPECT_EQ(CurlPost("http://127.0.0.1:" + std::to_string(port_) + "/root/", "{\"Cmd\":7}").status,
            200);
}

// A client that trickles its head, a byte every 200 ms, is closed at the head deadline, long
// before the request deadline; a kept-alive connection idle after a reply at the idle time-out.
TEST_F(ServerLimitsTest, RequestHeadsMustArriveWithinTheHeadDeadline) {
  HttpServerOptions o;
  o.idleTimeout = 1s;
  o.headDeadline = 1s;
  o.requestDeadline = 30s;
  Start({}, o);
  RawClient trickler("127.0.0.1", port_);
  RawClient kept("127.0.0.1", port_);
  kept.Send("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n{\"Cmd\":7}");
  ASSERT_NE(kept.ReadUntil("}", 5s).find("200 OK"), std::string::npos);
  const std::string head = "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  auto t0 = std::chrono::steady_clock::now();
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    try {
      trickler.Send(head.substr(i % head.size(), 1));
    } catch (const std::runtime_error&) {
      closed = true;  // closed between two looks
      break;
    }
    closed = trickler.ClosedWithin(200ms);
  }
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(closed);
  std::printf("a trickling head was closed after %.1f s (head deadline 1 s)\n", after);
  EXPECT_TRUE(kept.ClosedWithin(5s));
}

// Another account opens 1,500 idle connections, more than the server takes: the café's own
// client that comes next is still served, at once, and the server holds no more than its bound.
TEST_F(ServerLimitsTest, IdleConnectionsOfAnotherAccountDoNotLockClientsOut) {
  ASSERT_GE(RaiseDescriptorLimit(), 2000);
  HttpServerOptions o;
  o.idleTimeout = 60s;  // the places must be freed by the new client, not by time
  Start({}, o);
  account_.Set("a1");
  constexpr int kIdle = 1500;
  const uint16_t port = port_;
  OtherAccount flood([port] {
    int opened = 0;
    for (int i = 0; i < kIdle; ++i)
      if (test::ConnectLoopback(port) >= 0) ++opened;
    return opened;
  });
  ASSERT_EQ(flood.Result(60s), kIdle);
  ASSERT_TRUE(
      test::Eventually([&] { return server_->Server().Connections() >= o.maxConnections; }, 10s));
  auto t0 = std::chrono::steady_clock::now();
  RawClient client("127.0.0.1", port_);
  client.Send("POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n{\"Cmd\":1}");
  const std::string got = client.ReadUntil("}", 10s);
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(got.find("{\"wbacc\":\"a1\",\"Result\":1}"), std::string::npos) << got;
  EXPECT_LE(server_->Server().Connections(), o.maxConnections + kEvictionsInFlight);
  EXPECT_GE(server_->Server().Evicted(), 1u);
  std::printf("served %.3f s after %d idle connections; %u held, %llu closed to make room\n", after,
              kIdle, server_->Server().Connections(),
              static_cast<unsigned long long>(server_->Server().Evicted()));
}

// A program the station starts (the web process, a print helper) gets none of the command
// server's sockets: listening, accepted, or on their way to the goods service.
TEST_F(ServerLimitsTest, ChildProcessesInheritNoSocket) {
  auto service = FakeGoodsService::OnForwardPort();
  service->SetHang();
  goods_.host = service->Address();
  Start();
  RawClient held("127.0.0.1", port_);
  held.Send("POST /jfserver/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nq");
  ASSERT_TRUE(service->WaitForRequests(1, 10s));
  // The process holds the listening socket, the accepted one and the forward's: all must be
  // close-on-exec. The test's own sockets are too.
  FILE* p = popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done", "r");
  ASSERT_NE(p, nullptr);
  std::string seen;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) seen.append(buf, n);
  pclose(p);
  EXPECT_EQ(seen.find("socket:"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tavro
