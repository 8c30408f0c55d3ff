// Command server throughput and latency with wrk on loopback: POST /root/ {"Cmd":1} against our
// server (logging every body, as the station does) next to nginx with one worker answering a fixed
// small body, measured in the same run; then /root/ while 50 slow clients hold connections.
//
// Two client set-ups. With one wrk thread the client is the bottleneck on a small machine: it costs
// about as much per request as either server, so every server that wastes nothing reaches the same
// rate (a bare epoll loop answering fixed bytes does too). That set-up gives the latency at a load
// the machine carries without queueing for a processor. With one wrk thread per processor the
// client and the server share the processors, so the rate follows what the server costs per
// request: that is the rate comparison.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/FreePort.h"
#include "BenchFigure.h"
#include "base/ExeFolder.h"
#include "base/Logger.h"
#include "http/CommandServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWrkConnections = 16;
constexpr const char* kWrkDuration = "5s";
constexpr int kSlowClients = 50;
constexpr int kRounds = 3;

struct WrkResult {
  double rps = 0;
  double p99ms = 0;
  double cpuUsPerRequest = 0;  // processor time the server spent per request answered
  std::string raw;
};

// Processor time (user + system) a process has used so far, in microseconds.
double CpuUs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; fields >> f; ++i) {  // field 3 is the state; 14 and 15 are utime and stime
    if (i == 14 || i == 15) ticks += std::stod(f);
    if (i == 15) break;
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

double ToMs(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

WrkResult Wrk(int threads, const std::string& script, uint16_t port, const std::string& path,
              pid_t server) {
  WrkResult r;
  const double cpu0 = CpuUs(server);
  r.raw = Run("wrk -t" + std::to_string(threads) + " -c" + std::to_string(kWrkConnections) + " -d" +
              kWrkDuration + " --latency -s " + script +
              " http://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
  std::smatch m;
  if (std::regex_search(r.raw, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    r.rps = std::stod(m[1]);
  if (std::regex_search(r.raw, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s))")))
    r.p99ms = ToMs(std::stod(m[1]), m[2]);
  std::smatch total;
  if (std::regex_search(r.raw, total, std::regex(R"(([0-9]+) requests in)")) &&
      std::stod(total[1]) > 0)
    r.cpuUsPerRequest = (CpuUs(server) - cpu0) / std::stod(total[1]);
  return r;
}

bool WaitForPort(uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// nginx in the foreground with one worker, answering every request with a fixed small body.
class Nginx {
 public:
  Nginx(const fs::path& dir, uint16_t port) {
    fs::create_directories(dir / "nginx");
    std::ofstream conf(dir / "nginx" / "nginx.conf");
    std::string d = (dir / "nginx").string();
    conf << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
         << "/error.log;\n"
         << (geteuid() == 0 ? "user root;\n" : "")
         << "events { worker_connections 1024; }\n"
         // nginx closes a kept-alive connection after 1000 requests by default; ours does not,
         // so nginx must not pay for reconnecting either.
         << "http {\n  access_log off;\n  keepalive_requests 1000000;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n  fastcgi_temp_path " << d << "/fcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n"
         << "    location / { default_type \"application/json; charset=UTF-8\";"
         << " return 200 '{\"Result\":-1}'; }\n  }\n}\n";
    conf.close();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // The worker process, which answers the requests.
  pid_t Worker() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                     "/children");
    pid_t worker = -1;
    in >> worker;
    return worker;
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Clients that trickle a request header one byte at a time and never finish it; each reconnects
// when the server cuts it off, so the server always has kSlowClients of them.
class SlowClients {
 public:
  explicit SlowClients(uint16_t port) : port_(port) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  int Reconnects() const { return reconnects_; }

 private:
  int Connect() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port_);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
  }
  void Loop() {
    static const std::string head = "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    fds_.assign(kSlowClients, -1);
    std::vector<size_t> sent(kSlowClients, 0);
    while (!stop_) {
      for (int i = 0; i < kSlowClients; ++i) {
        if (fds_[i] < 0) {
          fds_[i] = Connect();
          sent[i] = 0;
        }
        char c = sent[i] < head.size() ? head[sent[i]] : 'a';
        if (send(fds_[i], &c, 1, MSG_NOSIGNAL) != 1) {
          close(fds_[i]);
          fds_[i] = -1;
          ++reconnects_;
          continue;
        }
        ++sent[i];
        pollfd p{fds_[i], POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {  // closed or answered: start over
          close(fds_[i]);
          fds_[i] = -1;
          ++reconnects_;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::vector<int> fds_;
  std::thread thread_;
};

// The round with the most requests per second.
const WrkResult& Best(const std::vector<WrkResult>& runs) {
  size_t best = 0;
  for (size_t i = 1; i < runs.size(); ++i)
    if (runs[i].rps > runs[best].rps) best = i;
  return runs[best];
}

double Min(const std::vector<WrkResult>& runs, double WrkResult::*field) {
  double v = runs.front().*field;
  for (const auto& r : runs) v = std::min(v, r.*field);
  return v;
}

double Max(const std::vector<WrkResult>& runs, double WrkResult::*field) {
  double v = runs.front().*field;
  for (const auto& r : runs) v = std::max(v, r.*field);
  return v;
}

void Print(const char* name, const WrkResult& r) {
  std::printf("%-44s %10.0f req/s   p99 %6.2f ms   server cpu %5.2f us/req\n", name, r.rps, r.p99ms,
              r.cpuUsPerRequest);
}

constexpr bool kHigherIsBetter = true;
constexpr bool kLowerIsBetter = false;

// One figure next to nginx's from the same run; the ratio is above 1 when ours is better.
void VersusNginx(const char* key, double ours, double nginx, const char* unit,
                 bool higherIsBetter) {
  tavro::bench::PrintFigure(key, ours, unit, tavro::bench::Ref(nginx, unit, "nginx"),
                            higherIsBetter ? ours / nginx : nginx / ours);
}

double MinCpu(const std::vector<WrkResult>& runs) {
  double v = runs.front().cpuUsPerRequest;
  for (const auto& r : runs) v = std::min(v, r.cpuUsPerRequest);
  return v;
}

}  // namespace

int main() {
  if (Run("command -v wrk").empty() || !fs::exists("/usr/sbin/nginx")) {
    std::cerr << "bench_http_server needs wrk and nginx (scripts/install-deps)\n";
    return 1;
  }
  fs::path dir = fs::temp_directory_path() / ("tavro-bench-http-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream lua(dir / "post.lua");
    lua << "wrk.method = \"POST\"\nwrk.body = '{\"Cmd\":1}'\n"
           "wrk.headers[\"Content-Type\"] = \"application/json\"\n";
  }
  const std::string script = (dir / "post.lua").string();

  // The station logs every /root/ body; keep that cost in the measurement.
  tavro::ResetGlobalLogger(std::make_shared<tavro::Logger>((dir / "log").string() + "/"));
  tavro::CashierAccount account;
  account.Set("a1");
  tavro::HttpServerOptions options =
      tavro::CommandServer::StationOptions(tavro::LoadStationSettings(tavro::ExeFolder()));
  options.bindAddress = "127.0.0.1";
  options.port = 0;
  auto server = std::make_unique<tavro::CommandServer>(0, options, tavro::ForwardTarget{}, account);
  const uint16_t ourPort = server->Server().LocalEndpoint().port();

  const uint16_t nginxPort = static_cast<uint16_t>(tavro::test::FreeLoopbackPort());
  Nginx nginx(dir, nginxPort);
  if (!WaitForPort(nginxPort)) {
    std::cerr << "nginx did not start\n";
    return 1;
  }

  const pid_t servers[2] = {nginx.Worker(), getpid()};  // ours runs in this process
  if (servers[0] <= 0) {
    std::cerr << "nginx has no worker\n";
    return 1;
  }
  const uint16_t ports[2] = {nginxPort, ourPort};
  const int processors = std::max(1, tavro::GetCPUCount());
  std::printf("wrk -c%d -d%s, POST {\"Cmd\":1}; ours with %u workers on %d processors\n",
              kWrkConnections, kWrkDuration, server->Server().ThreadCount(), processors);
  // The machine may be shared: several rounds, the order swapped each round so that neither side
  // always runs first, and the same choice (the best round) for both. Nothing else in this process
  // works while wrk runs.
  auto measure = [&](int wrkThreads, const char* label, std::vector<WrkResult>(&runs)[2]) {
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 2; ++k) {
        int side = (round + k) % 2;
        runs[side].push_back(Wrk(wrkThreads, script, ports[side], "/root/", servers[side]));
        Print((std::string(side == 0 ? "nginx (1 worker, fixed body)" : "tavro command server") +
               ", " + label)
                  .c_str(),
              runs[side].back());
      }
    }
    return Best(runs[0]).rps > 0 && Best(runs[1]).rps > 0;
  };
  std::vector<WrkResult> runs[2];    // [0] nginx, [1] ours: one wrk thread
  std::vector<WrkResult> shared[2];  // one wrk thread per processor
  const std::string sharedLabel = "wrk -t" + std::to_string(processors);
  if (!measure(1, "wrk -t1", runs) || !measure(processors, sharedLabel.c_str(), shared)) {
    std::cerr << "wrk gave no figures:\n" << runs[0].back().raw << runs[1].back().raw;
    if (!shared[1].empty()) std::cerr << shared[0].back().raw << shared[1].back().raw;
    return 1;
  }
  const WrkResult& bestNginx = Best(runs[0]);
  const WrkResult& bestOurs = Best(runs[1]);
  const WrkResult& sharedNginx = Best(shared[0]);
  const WrkResult& sharedOurs = Best(shared[1]);

  // Then the same while 50 clients trickle request headers that never end.
  std::vector<WrkResult> slowRuns[2];
  int reconnects = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      int side = (round + k) % 2;
      SlowClients slow(ports[side]);
      std::this_thread::sleep_for(1s);
      slowRuns[side].push_back(Wrk(1, script, ports[side], "/root/", servers[side]));
      if (side == 1) reconnects += slow.Reconnects();
      Print(side == 0 ? "nginx, 50 slow clients holding connections"
                      : "tavro, 50 slow clients holding connections",
            slowRuns[side].back());
    }
  }
  std::printf("(%d slow-client reconnects to ours)\n", reconnects);
  const WrkResult& slowNginx = Best(slowRuns[0]);
  const WrkResult& slowOurs = Best(slowRuns[1]);

  server.reset();
  tavro::ResetGlobalLogger(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);

  auto printRanges = [](const char* label, const std::vector<WrkResult>(&r)[2]) {
    std::printf(
        "%s: ours %.0f-%.0f req/s p99 %.2f-%.2f ms; nginx %.0f-%.0f req/s p99 %.2f-%.2f ms\n",
        label, Min(r[1], &WrkResult::rps), Max(r[1], &WrkResult::rps), Min(r[1], &WrkResult::p99ms),
        Max(r[1], &WrkResult::p99ms), Min(r[0], &WrkResult::rps), Max(r[0], &WrkResult::rps),
        Min(r[0], &WrkResult::p99ms), Max(r[0], &WrkResult::p99ms));
  };
  printRanges("ranges, wrk -t1", runs);
  printRanges(("ranges, " + sharedLabel).c_str(), shared);
  std::printf("with slow clients, p99 ranges: ours %.2f-%.2f ms, nginx %.2f-%.2f ms\n",
              Min(slowRuns[1], &WrkResult::p99ms), Max(slowRuns[1], &WrkResult::p99ms),
              Min(slowRuns[0], &WrkResult::p99ms), Max(slowRuns[0], &WrkResult::p99ms));
  const double cpuOurs = MinCpu(runs[1]), cpuNginx = MinCpu(runs[0]);
  const double cpuSharedOurs = MinCpu(shared[1]), cpuSharedNginx = MinCpu(shared[0]);
  std::printf(
      "server processor time per request, best rounds: ours %.2f us, nginx %.2f us (wrk -t1); "
      "ours %.2f us, nginx %.2f us (%s)\n",
      cpuOurs, cpuNginx, cpuSharedOurs, cpuSharedNginx, sharedLabel.c_str());

  // The rate where it depends on the server: the client shares the processors with it.
  const double ratio = sharedOurs.rps / sharedNginx.rps;
  VersusNginx("http_server.rps", sharedOurs.rps, sharedNginx.rps, "req/s", kHigherIsBetter);
  // Latency at the load one client thread drives, processors not oversubscribed.
  VersusNginx("http_server.p99", bestOurs.p99ms, bestNginx.p99ms, "ms", kLowerIsBetter);
  // The rest for information: the rate one client thread reaches (its own ceiling), the latency
  // with the processors oversubscribed, and the servers' own cost per request.
  VersusNginx("http_server.rps_one_client_thread", bestOurs.rps, bestNginx.rps, "req/s",
              kHigherIsBetter);
  VersusNginx("http_server.p99_shared", sharedOurs.p99ms, sharedNginx.p99ms, "ms", kLowerIsBetter);
  VersusNginx("http_server.cpu_per_request", cpuOurs, cpuNginx, "us", kLowerIsBetter);
  VersusNginx("http_server.cpu_per_request_shared", cpuSharedOurs, cpuSharedNginx, "us",
              kLowerIsBetter);
  VersusNginx("http_server.slow_rps", slowOurs.rps, slowNginx.rps, "req/s", kHigherIsBetter);
  VersusNginx("http_server.slow_p99", slowOurs.p99ms, slowNginx.p99ms, "ms", kLowerIsBetter);
  std::printf(
      "http_server: ratio %.2f (reference: nginx with 1 worker answering a fixed small "
      "body, wrk POST on loopback, %s)\n",
      ratio, sharedLabel.c_str());
  return 0;
}
