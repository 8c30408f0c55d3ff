/*
 * Runs a scripted TCP server inside the test process: one thread accepts connections, and each
 * connection gets a thread that reads requests, records them and writes the current reply. The
 * setters and those threads share the script and the request list under mutex_; the script is
 * copied once per request, so a change applies from the next request read. The WaitFor methods
 * sleep on cv_ until a count or the list changes. Socket waits poll for 20 ms at a time so that
 * stop_ is noticed.
 */
#include "FakeGoodsService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

namespace tavro::test {

namespace {

// With port 0 the kernel chooses, so the real port is read back into *bound. The caller owns the
// returned descriptor.
int Listen(const std::string& address, uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 128) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *bound = ntohs(sa.sin_port);
  return fd;
}

// Gives 0 when the header is absent, so such a request counts as having no body. The 17 characters
// of the search text are skipped, and stoul passes over the blank before the digits.
size_t ContentLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t p = lower.find("\r\ncontent-length:");
  if (p == std::string::npos) return 0;
  return std::stoul(lower.substr(p + 17));
}

}  // namespace

FakeGoodsService::FakeGoodsService(const std::string& address, uint16_t port) : address_(address) {
  listenFd_ = Listen(address, port, &port_);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

FakeGoodsService::~FakeGoodsService() {
  // The accept thread is joined first because it alone adds to threads_, which has no lock. The
  // listener is closed once nothing polls it any more.
  stop_ = true;
  acceptThread_.join();
  for (auto& t : threads_) t.join();
  close(listenFd_);
}

std::unique_ptr<FakeGoodsService> FakeGoodsService::OnForwardPort() {
  std::random_device rd;
  std::mt19937 gen(rd());
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::string address = "127." + std::to_string(gen() % 254 + 1) + "." +
                          std::to_string(gen() % 256) + "." + std::to_string(gen() % 253 + 2);
    try {
      return std::make_unique<FakeGoodsService>(address, 58760);
    } catch (const std::exception&) {
    }
  }
  throw std::runtime_error("no free loopback address for port 58760");
}

void FakeGoodsService::SetReply(std::string raw, bool keepOpen) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(raw);
  keepOpen_ = keepOpen;
  hang_ = false;
  stream_ = false;
}

void FakeGoodsService::SetHang() {
  std::lock_guard lock(mutex_);
  hang_ = true;
}

void FakeGoodsService::SetStreamedReply(std::string head, uint64_t bodyBytes, size_t chunk,
                                        std::chrono::milliseconds pause) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(head);
  keepOpen_ = false;
  hang_ = false;
  stream_ = true;
  streamBytes_ = bodyBytes;
  // With an empty chunk, send would return 0 and Serve would drop the body.
  streamChunk_ = std::max<size_t>(1, chunk);
  streamPause_ = pause;
}

std::vector<std::string> FakeGoodsService::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeGoodsService::WaitForConnections(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return connections_ >= n; });
}

bool FakeGoodsService::WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// True at once if nothing has connected yet, so wait for the connection first.
bool FakeGoodsService::WaitForOpenBelow(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return open_ < n; });
}

void FakeGoodsService::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      // The counts are atomic for the getters, yet change under the mutex so that a waiter cannot
      // miss the notify between its check and its sleep.
      std::lock_guard lock(mutex_);
      ++connections_;
      ++open_;
    }
    cv_.notify_all();
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool FakeGoodsService::ReadRequest(int fd, std::string& pending, std::string& request) {
  size_t need = std::string::npos;
  for (;;) {
    if (need == std::string::npos) {
      size_t end = pending.find("\r\n\r\n");
      // With the blank line found at 34 and a Content-Length of 3, need is 34 + 4 + 3 = 41; bytes
      // beyond that stay in pending for the next call.
      if (end != std::string::npos) need = end + 4 + ContentLength(pending.substr(0, end + 2));
    }
    if (need != std::string::npos && pending.size() >= need) {
      request = pending.substr(0, need);
      pending.erase(0, need);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (stop_) return false;
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
}

void FakeGoodsService::Serve(int fd) {
  std::string pending, request;
  while (ReadRequest(fd, pending, request)) {
    std::string reply;
    bool keepOpen, hang, stream;
    uint64_t streamBytes;
    size_t streamChunk;
    std::chrono::milliseconds streamPause;
    {
      std::lock_guard lock(mutex_);
      // Recorded before any reply byte goes out, so a client that has its answer finds the request
      // in Requests().
      requests_.push_back(request);
      reply = reply_;
      keepOpen = keepOpen_;
      hang = hang_;
      stream = stream_;
      streamBytes = streamBytes_;
      streamChunk = streamChunk_;
      streamPause = streamPause_;
    }
    cv_.notify_all();
    if (hang) {
      // Hold the request until the client goes away or the service stops.
      char c;
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && read(fd, &c, 1) <= 0) break;
      }
      break;
    }
    size_t off = 0;
    while (off < reply.size()) {
      // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which would end the
      // test process.
      ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (stream) {
      const std::string chunk(streamChunk, 'g');
      for (uint64_t left = streamBytes; left > 0 && !stop_;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        ssize_t sent = send(fd, chunk.data(), n, MSG_NOSIGNAL);
        if (sent <= 0) break;  // the client gave up
        left -= static_cast<uint64_t>(sent);
        // Counts what the kernel accepted, which may still wait in socket buffers.
        streamed_ += static_cast<uint64_t>(sent);
        if (streamPause.count() > 0) std::this_thread::sleep_for(streamPause);
      }
    }
    if (!keepOpen) break;
  }
  // Closed before the count drops, so a waiter that sees the lower count knows the descriptor is
  // released.
  close(fd);
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  cv_.notify_all();
}

uint16_t UnusedPort() {
  uint16_t port = 0;
  int fd = Listen("127.0.0.1", 0, &port);
  close(fd);
  return port;
}

}  // namespace tavro::test
