// The command server under load, on loopback: a stream of pipelined requests that must all be
// answered correctly while other clients send 10 MB bodies, malformed requests and requests a byte
// at a time, and while 1,000 keep-alive connections stay open; the process's memory stays flat.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Logger.h"
#include "http/CommandServer.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Requests in the flat-memory stream; TAVRO_LOAD_REQUESTS overrides it.
size_t StreamRequests() {
  const char* v = std::getenv("TAVRO_LOAD_REQUESTS");
  return v != nullptr ? std::strtoull(v, nullptr, 10) : 1000000;
}

// Under a sanitizer RSS says nothing: freed memory waits in quarantine (address) or the race
// detector's history grows (thread).
using test::kSanitizer;
using test::RssKb;

// A blocking loopback connection with bounded waits.
class Conn {
 public:
  explicit Conn(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Conn() { close(fd_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // False when the peer stopped taking bytes (closed or reset).
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads what arrives within `timeout`; false on close, error or time-out.
  bool ReadSome(std::string& into, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Reads `count` whole replies (Content-Length framed); returns them, or fewer on failure.
  std::vector<std::pair<int, std::string>> Replies(size_t count,
                                                   std::chrono::milliseconds timeout) {
    std::vector<std::pair<int, std::string>> out;
    auto until = Steady::now() + timeout;
    while (out.size() < count) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        size_t length = 0;
        size_t cl = head.find("Content-Length: ");
        if (cl != std::string::npos) length = std::strtoull(head.c_str() + cl + 16, nullptr, 10);
        if (buffer_.size() >= end + 4 + length) {
          int status = head.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(head.c_str() + 9) : -1;
          out.emplace_back(status, buffer_.substr(end + 4, length));
          buffer_.erase(0, end + 4 + length);
          continue;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
      if (left <= 0ms || !ReadSome(buffer_, left)) break;
    }
    return out;
  }
  // True when the peer closes within `timeout` (what it sends first is kept in `seen`).
  bool ClosedWithin(std::chrono::milliseconds timeout, std::string* seen = nullptr) {
    auto until = Steady::now() + timeout;
    std::string got;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (seen) *seen = got;
        return true;
      }
      got.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

const std::string kRequest =
    "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n{\"Cmd\":1}";
const std::string kAnswer = "{\"wbacc\":\"load\",\"Result\":1}";

class HttpLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    log_->SetFilters(1u << static_cast<int>(LogType::Error));  // every /root/ body is logged: keep the disk out of it
    account_.Set("load");
    HttpServerOptions o;
    o.port = 0;
    o.threads = 3;
    o.requestDeadline = 1500ms;
    o.idleTimeout = 600s;     // the keep-alive connections wait between rounds
    o.maxConnections = 1100;  // 1,000 held open, the stream and the abusers beside them
    server_ = std::make_unique<CommandServer>(0, o, ForwardTarget{}, account_);
    ASSERT_TRUE(server_->Server().Listening());
    port_ = server_->Server().LocalEndpoint().port();
  }
  void TearDown() override {
    server_.reset();
    account_.Set("");
  }
  // `batches` × `depth` pipelined requests on one connection; counts wrong or missing answers.
  size_t Stream(size_t batches, size_t depth) {
    Conn c(port_);
    std::string batch;
    for (size_t i = 0; i < depth; ++i) batch += kRequest;
    size_t wrong = 0;
    for (size_t b = 0; b < batches; ++b) {
      if (!c.Send(batch)) return wrong + (batches - b) * depth;
      auto replies = c.Replies(depth, 10s);
      wrong += depth - replies.size();
      for (auto& [status, body] : replies) wrong += status != 200 || body != kAnswer;
      if (replies.size() != depth) return wrong + (batches - b - 1) * depth;
    }
    return wrong;
  }

  test::ScopedLogFolder log_;
  CashierAccount account_;
  std::unique_ptr<CommandServer> server_;
  uint16_t port_ = 0;
};

TEST_F(HttpLoad, AnswersCorrectlyWhileAbusedAndMemoryStaysFlat) {
  const size_t total = StreamRequests();
  constexpr size_t kDepth = 50;
  const size_t perThread = total / 2 / kDepth;
  std::atomic<bool> abuseDone{false};

  // The abusers, on a thread of their own, again and again until the stream ends.
  std::atomic<int> bigRefused{0}, malformedRefused{0}, slowAnswered{0}, slowCut{0}, rounds{0};
  std::atomic<int> abuseFailures{0};
  std::atomic<bool> streaming{true};
  std::thread abuse([&] {
    const std::string big(10 * 1024 * 1024, 'a');
    const std::string malformed[] = {
        "THIS IS NOT HTTP\r\n\r\n",
        "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
        "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n",
        "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(64 * 1024, 'h') +
            "\r\n\r\n",
        "POST /root/ HTTP/9.9\r\n\r\n",
        std::string("POST /root/ HTTP/1.1\r\nHo\0st: x\r\n\r\n", 35),
        "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    while (streaming || rounds < 3) {
      ++rounds;
      {  // 10 MB body, declared and sent whole: refused, and the stream is unharmed.
        Conn c(port_);
        std::string head = "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                           std::to_string(big.size()) + "\r\n\r\n";
        c.Send(head);
        c.Send(big);  // may stop early: the server closes after refusing
        std::string seen;
        if (c.ClosedWithin(10s, &seen) && seen.rfind("HTTP/1.1 413", 0) == 0)
          ++bigRefused;
        else
          ++abuseFailures;
      }
      for (const std::string& m : malformed) {
        Conn c(port_);
        c.Send(m);
        std::string seen;
        if (c.ClosedWithin(10s, &seen) && seen.rfind("HTTP/1.1 4", 0) == 0)
          ++malformedRefused;
        else
          ++abuseFailures;
      }
      {  // A byte every 5 ms: slow but within the deadline, answered.
        Conn c(port_);
        for (char ch : kRequest) {
          c.Send(std::string_view(&ch, 1));
          std::this_thread::sleep_for(5ms);
        }
        auto r = c.Replies(1, 10s);
        if (r.size() == 1 && r[0].first == 200 && r[0].second == kAnswer)
          ++slowAnswered;
        else
          ++abuseFailures;
      }
      {  // A request that never ends: cut off at the deadline.
        Conn c(port_);
        c.Send(kRequest.substr(0, 40));
        if (c.ClosedWithin(10s))
          ++slowCut;
        else
          ++abuseFailures;
      }
    }
    abuseDone = true;
  });

  // 1,000 keep-alive connections, each answered, all held open during the stream.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
    lim.rlim_cur = 4096;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  ASSERT_GE(lim.rlim_cur, 2200u) << "too few file descriptors for 1,000 connections";
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Conn>(port_));
    ASSERT_TRUE(idle.back()->Send(kRequest));
  }
  size_t idleWrong = 0;
  for (auto& c : idle) {
    auto r = c->Replies(1, 10s);
    idleWrong += r.size() != 1 || r[0].first != 200 || r[0].second != kAnswer;
  }
  EXPECT_EQ(idleWrong, 0u);

  // Warm-up, then the measured stream on two connections at once.
  EXPECT_EQ(Stream(200, kDepth), 0u);
  size_t rssBefore = RssKb();
  auto started = Steady::now();
  std::atomic<size_t> wrong{0};
  std::thread second([&] { wrong += Stream(perThread, kDepth); });
  wrong += Stream(perThread, kDepth);
  second.join();
  double seconds = std::chrono::duration<double>(Steady::now() - started).count();
  streaming = false;
  abuse.join();
  size_t rssAfter = RssKb();
  EXPECT_EQ(wrong.load(), 0u);

  // The keep-alive connections are still served, each one again.
  idleWrong = 0;
  for (auto& c : idle) {
    if (!c->Send(kRequest)) {
      ++idleWrong;
      continue;
    }
    auto r = c->Replies(1, 10s);
    idleWrong += r.size() != 1 || r[0].first != 200 || r[0].second != kAnswer;
  }
  EXPECT_EQ(idleWrong, 0u);

  EXPECT_EQ(abuseFailures.load(), 0);
  EXPECT_GE(bigRefused.load(), 1);
  std::printf(
      "%zu requests in %.1f s (%.0f/s); abuse rounds %d: 10 MB refused %d, malformed "
      "refused %d, slow answered %d, slow cut %d; RSS %zu -> %zu kB\n",
      perThread * kDepth * 2, seconds, perThread * kDepth * 2 / seconds, rounds.load(),
      bigRefused.load(), malformedRefused.load(), slowAnswered.load(), slowCut.load(), rssBefore,
      rssAfter);
  // Flat: no more than 16 MB over the measured stream, whatever its length.
  if (!kSanitizer) {
    EXPECT_LT(rssAfter, rssBefore + 16 * 1024);
  }
}

}  // namespace
}  // namespace tavro
