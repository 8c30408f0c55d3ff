// A tiny HTTP server on 127.0.0.1 (ephemeral port) for browser tests: answers every request with
// one page, or never answers at all.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tavro::test {

class LoopbackServer {
 public:
  // `silent`: accept connections and read requests but never reply.
  explicit LoopbackServer(std::string page, bool silent = false);
  ~LoopbackServer();
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Requests() const { return requests_; }

 private:
  void Run();
  std::string page_;
  bool silent_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace tavro::test
