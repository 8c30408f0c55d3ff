// A tiny HTTP server on a loopback address (ephemeral port) for browser tests: answers every
// request with one page, or with what a route function says for its target, or never answers at
// all.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

struct LoopbackReply {
  LoopbackReply(int status = 200, std::string location = {}, std::string body = {},
                std::string contentType = "text/html; charset=utf-8", std::string headers = {})
      : status(status),
        location(std::move(location)),
        body(std::move(body)),
        contentType(std::move(contentType)),
        headers(std::move(headers)) {}
  int status;            // 302 with `location` for a redirect
  std::string location;  // Location header when not empty
  std::string body;
  std::string contentType;
  std::string headers;  // more header lines, each ending in CR LF
};

class LoopbackServer {
 public:
  using Routes = std::function<LoopbackReply(const std::string& target)>;

  // `silent`: accept connections and read requests but never reply.
  explicit LoopbackServer(std::string page, bool silent = false);
  // Answers each request with routes(request target), on `address` (127.0.0.0/8) and `port`
  // (0: an ephemeral one).
  LoopbackServer(Routes routes, const std::string& address, int port = 0);
  ~LoopbackServer();
  int Port() const { return port_; }
  std::string Origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::string Url() const { return Origin() + "/"; }
  int Requests() const { return requests_; }
  // The request targets ("/path?query") seen so far, in order.
  std::vector<std::string> Targets() const;

 private:
  void Listen();
  void Run();
  std::string page_;
  Routes routes_;
  bool silent_ = false;
  std::string address_ = "127.0.0.1";
  int listenFd_ = -1;
  int port_ = 0;  // asked for, then the one bound
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace tavro::test
