// Floods against the command server's bounds: hundreds of nearly whole 1 MiB bodies held at once,
// and some 20,000 idle connections from another process. The server keeps its memory within the
// body budget, keeps descriptors for the rest of the station, serves a client that comes during
// the flood, and answers again afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/Logger.h"
#include "http/CommandServer.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

long RssBytes() {
  return static_cast<long>(test::RssKb()) * 1024;
}

// `source` > 0 connects from 127.0.<source/250>.<source%250+1>: the kernel's search for a free
// local port slows down badly once most of them are taken towards one address.
int Connect(uint16_t port, int source = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source > 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (static_cast<unsigned>(source / 250) << 8) |
                                 static_cast<unsigned>(source % 250 + 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;  // refused and closed by the server
    off += static_cast<size_t>(n);
  }
}

// What the peer sent so far, without waiting beyond `timeout`.
std::string ReadSome(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A small command on a new connection; "" when none came back.
std::string Ask(uint16_t port) {
  int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd,
          "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: "
          "9\r\n\r\n{\"Cmd\":1}");
  std::string got;
  for (std::string part; !(part = ReadSome(fd, 5s)).empty();) got += part;
  close(fd);
  return got;
}

class HttpLimitsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    log_->SetFilters(1u << static_cast<int>(LogType::Error));
    account_.Set("load");
    getrlimit(RLIMIT_NOFILE, &saved_);
  }
  void TearDown() override {
    server_.reset();
    setrlimit(RLIMIT_NOFILE, &saved_);
    account_.Set("");
  }
  void Start(HttpServerOptions o) {
    o.port = 0;
    o.threads = 3;
    server_ = std::make_unique<CommandServer>(0, o, ForwardTarget{}, account_);
    ASSERT_TRUE(server_->Server().Listening());
    port_ = server_->Server().LocalEndpoint().port();
  }

  test::ScopedLogFolder log_;
  rlimit saved_{};
  CashierAccount account_;
  std::unique_ptr<CommandServer> server_;
  uint16_t port_ = 0;
};

TEST_F(HttpLimitsLoad, UnfinishedBodiesStayWithinTheBudget) {
  HttpServerOptions o;
  o.requestDeadline = 60s;  // the bodies are held, not cut off by time
  o.lingerTime = 200ms;
  Start(o);
  constexpr int kClients = 400;
  constexpr size_t kBody = 1024 * 1024;
  const std::string request =
      "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(kBody) +
      "\r\n\r\n" + std::string(kBody - 1, 'a');
  long before = RssBytes();
  std::atomic<long> peak{before};
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop) {
      long now = RssBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<int> fds(kClients, -1);
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      for (int i = t; i < kClients; i += 8) {
        fds[i] = Connect(port_);
        if (fds[i] >= 0) SendAll(fds[i], request);
      }
    });
  }
  for (auto& s : senders) s.join();
  // Local programs are still served while the budget is taken.
  std::string answer = Ask(port_);
  EXPECT_NE(answer.find("{\"wbacc\":\"load\",\"Result\":1}"), std::string::npos) << answer;
  // The server may still be reading what the clients' sends left in its socket buffers.
  std::this_thread::sleep_for(1500ms);
  stop = true;
  sampler.join();
  int refused = 0, held = 0;
  for (int fd : fds) {
    std::string got = ReadSome(fd, 0ms);
    if (got.rfind("HTTP/1.1 503", 0) == 0)
      ++refused;
    else if (got.empty())
      ++held;
  }
  const long budget = static_cast<long>(o.bodyBudget);
  EXPECT_LE(held, static_cast<int>(o.bodyBudget / kBody));
  EXPECT_GE(refused, kClients - static_cast<int>(o.bodyBudget / kBody));
  if (!test::kSanitizer) {  // resident memory says nothing under a sanitizer
    EXPECT_LT(peak - before, 2 * budget) << "grew by " << (peak - before) / 1048576 << " MiB";
  }
  std::printf("resident size grew by %ld MiB at most (budget %ld MiB); %d held, %d refused\n",
              (peak - before) / 1048576, budget / 1048576, held, refused);
  for (int fd : fds)
    if (fd >= 0) close(fd);
  answer = Ask(port_);
  EXPECT_NE(answer.find("{\"wbacc\":\"load\",\"Result\":1}"), std::string::npos) << answer;
}

// Another process opens as many idle connections as its descriptors allow (20,000 where the hard
// limit permits) and holds them.
class Flood {
 public:
  Flood(uint16_t port, int count) {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      rlimit l{};
      getrlimit(RLIMIT_NOFILE, &l);
      l.rlim_cur = l.rlim_max;
      setrlimit(RLIMIT_NOFILE, &l);
      int opened = 0;
      for (int i = 0; i < count; ++i)
        if (Connect(port, 1 + i / 1000) >= 0) ++opened;
      (void)!write(ready[1], &opened, sizeof opened);
      char c;
      (void)!read(hold[0], &c, 1);  // until the parent lets go
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    ready_ = ready[0];
    hold_ = hold[1];
  }
  ~Flood() { Release(); }
  // Connections opened, once all are; -1 if the child did not report in time.
  int Opened(std::chrono::seconds timeout) {
    pollfd p{ready_, POLLIN, 0};
    int n = -1;
    if (poll(&p, 1, static_cast<int>(timeout.count() * 1000)) > 0 &&
        read(ready_, &n, sizeof n) != sizeof n)
      n = -1;
    return n;
  }
  void Release() {
    if (pid_ <= 0) return;
    close(hold_);
    close(ready_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1, hold_ = -1;
};

TEST_F(HttpLimitsLoad, IdleConnectionFloodLeavesDescriptorsAndEnds) {
  const long hard = saved_.rlim_max == RLIM_INFINITY ? 1 << 20 : static_cast<long>(saved_.rlim_max);
  const int flood = static_cast<int>(std::min<long>(20000, hard - 64));
  if (flood < 20000)
    std::printf("the hard descriptor limit here (%ld) allows %d connections, not 20,000\n", hard,
                flood);
  ASSERT_GT(flood, 2000);
  struct Case {
    const char* what;
    long soft;  // the server process's descriptor limit
    unsigned bound;
  } cases[] = {
      // Few descriptors: the reserve binds.
      {"reserve", 900, 900 - HttpServerOptions{}.descriptorReserve},
      // Plenty: the connection bound binds.
      {"connection bound", hard, HttpServerOptions{}.maxConnections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rlimit l = saved_;
    l.rlim_cur = static_cast<rlim_t>(c.soft);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &l), 0);
    Start(HttpServerOptions{});
    {
      Flood f(port_, flood);
      auto t0 = std::chrono::steady_clock::now();
      int opened = f.Opened(60s);
      std::printf("%s: flood opened in %.1f s\n", c.what,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      EXPECT_GT(opened, flood - 100);
      std::this_thread::sleep_for(500ms);  // the last ones may still wait in the listen queue
      unsigned held = server_->Server().Connections();
      EXPECT_LE(held, c.bound + kEvictionsInFlight);
      EXPECT_GT(held, c.bound / 2);
      // Descriptors are left for the station's other work: files, the billing link, sound.
      std::vector<int> files;
      for (int i = 0; i < 200; ++i) files.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(std::count(files.begin(), files.end(), -1), 0);
      for (int fd : files)
        if (fd >= 0) close(fd);
      // A further client takes the place of an idle one and is served.
      auto t = std::chrono::steady_clock::now();
      std::string answer = Ask(port_);
      EXPECT_NE(answer.find("{\"wbacc\":\"load\",\"Result\":1}"), std::string::npos) << answer;
      std::printf(
          "%s: %d connections opened, the server holds %u (bound %u); a further client "
          "served in %.3f s\n",
          c.what, opened, held, c.bound,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    auto t1 = std::chrono::steady_clock::now();
    // Once they close, the server answers again.
    std::string answer;
    for (int i = 0; i < 100 && answer.find("\"Result\":1") == std::string::npos; ++i) {
      answer = Ask(port_);
      if (answer.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(answer.find("{\"wbacc\":\"load\",\"Result\":1}"), std::string::npos) << answer;
    std::printf("%s: answering again %.1f s after the flood ended\n", c.what,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
    server_.reset();
  }
}

}  // namespace
}  // namespace tavro
