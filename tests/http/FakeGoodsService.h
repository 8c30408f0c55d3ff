// A goods service of the tests' own: a TCP listener on loopback that records every request's raw
// bytes and answers with scripted raw bytes, or holds the request without answering.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavro::test {

class FakeGoodsService {
 public:
  // Listens on address:port (0: any free port). Throws when the address cannot be bound.
  FakeGoodsService(const std::string& address, uint16_t port);
  ~FakeGoodsService();

  // Listens on port 58760 of a random 127.x.y.z address (free of other tests).
  static std::unique_ptr<FakeGoodsService> OnForwardPort();

  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }
  std::string PortText() const { return std::to_string(port_); }

  // Raw bytes written after each request has been read whole; the connection is closed afterwards
  // unless keepOpen (then the next request on it is read).
  void SetReply(std::string raw, bool keepOpen = false);
  // Reads each request and never answers.
  void SetHang();
  // Answers with `head` and then `bodyBytes` bytes made up on the fly, `chunk` bytes at a time
  // with `pause` after each: a huge reply without holding it, or one that trickles.
  void SetStreamedReply(std::string head, uint64_t bodyBytes, size_t chunk,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  // Body bytes of streamed replies the client has taken so far.
  uint64_t StreamedBytes() const { return streamed_; }

  std::vector<std::string> Requests();
  int Connections() const { return connections_; }
  int OpenConnections() const { return open_; }
  bool WaitForConnections(int n, std::chrono::milliseconds timeout);
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout);
  bool WaitForOpenBelow(int n, std::chrono::milliseconds timeout);

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Reads one request whole; false on EOF, error or stop.
  bool ReadRequest(int fd, std::string& pending, std::string& request);

  std::string address_;
  uint16_t port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string reply_ = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  bool keepOpen_ = false;
  bool hang_ = false;
  bool stream_ = false;
  uint64_t streamBytes_ = 0;
  size_t streamChunk_ = 0;
  std::chrono::milliseconds streamPause_{0};
  std::atomic<uint64_t> streamed_{0};
  std::vector<std::string> requests_;
  std::thread acceptThread_;
  std::vector<std::thread> threads_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
uint16_t UnusedPort();

}  // namespace tavro::test
