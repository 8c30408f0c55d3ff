/*
 * Runs a non-blocking socket as a blocking client: receive and send try the system call first and
 * wait in WaitSocket only when it would block. WaitSocket polls the socket, the cancel event and,
 * for CanRead, an optional wake event. Errors go through Fail, which closes the socket before
 * throwing, so fd_ is -1 whenever the client is disconnected. A cancelled wait throws without
 * closing; Connect, RecvExact and Send then disconnect themselves, while CanRead leaves that to
 * its caller.
 */
#include "link/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace tavro {
namespace {

std::string SysText(int err) {
  return std::system_category().message(err);
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped because poll takes a negative time-out as an endless wait.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::system_category(), "eventfd");
}

WakeEvent::~WakeEvent() {
  close(fd_);
}

void WakeEvent::Signal() {
  uint64_t one = 1;
  // A full counter is still signalled; nothing to do on failure.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool WakeEvent::Reset() {
  uint64_t v = 0;
  // One read zeroes the eventfd counter however many signals it holds; with none pending the
  // non-blocking read fails and the result is false.
  return read(fd_, &v, sizeof v) == sizeof v;
}

bool WakeEvent::WaitFor(uint32_t ms) const {
  pollfd p{fd_, POLLIN, 0};
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The time left is worked out afresh from a fixed deadline, so interruptions by system signals
    // cannot stretch the wait.
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
  Disconnect();
}

void TcpClient::Disconnect() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

void TcpClient::Fail(const std::string& text) {
  Disconnect();
  throw TcpError(text);
}

int TcpClient::WaitSocket(short events, uint32_t timeoutMs, const WakeEvent* wake, bool* woken) {
  // poll ignores an entry whose descriptor is -1, so the third stays silent unless a wake event is
  // given.
  pollfd p[3] = {{fd_, events, 0}, {cancel_.Handle(), POLLIN, 0}, {-1, POLLIN, 0}};
  if (wake) p[2].fd = wake->Handle();
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int r = poll(p, 3, RemainingMs(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(SysText(errno));
    }
    // The order sets the priority: cancel beats data, and data beats the wake event. An error or
    // hang-up on the socket also counts as ready; the next socket call then reports it.
    if (p[1].revents) throw TcpCancelled();
    if (p[0].revents) return 1;
    if (p[2].revents) {
      if (woken) *woken = true;
      return 0;
    }
    if (r == 0) return 0;
  }
}

void TcpClient::Connect(uint32_t timeoutMs) {
  Disconnect();
  // Tested before the look-up because getaddrinfo does not watch the cancel event.
  if (Cancelled()) throw TcpCancelled();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host_.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    throw TcpError("cannot resolve " + host_ + ": " + gai_strerror(rc));
  }
  sockaddr_in addr{};
  std::memcpy(&addr, res->ai_addr, sizeof addr);
  freeaddrinfo(res);
  addr.sin_port = htons(static_cast<uint16_t>(port_));

  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) Fail(SysText(errno));
  int one = 1;
  // Frames are small and each one is a message of its own: no Nagle delay.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) Fail(SysText(errno));
    try {
      if (WaitSocket(POLLOUT, timeoutMs, nullptr) == 0) {
        Fail("建立连接超时(" + host_ + ":" + std::to_string(port_) + ")");
      }
    } catch (const TcpCancelled&) {
      Disconnect();
      throw;
    }
    // A writable socket only means the connect attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) Fail(SysText(err));
  }
}

bool TcpClient::CanRead(uint32_t timeoutMs, const WakeEvent* wake) {
  if (fd_ < 0) return false;
  return WaitSocket(POLLIN, timeoutMs, wake) == 1;
}

void TcpClient::RecvExact(void* buffer, size_t count) {
  RecvExact(buffer, count, Clock::time_point::max(), {});
}

void TcpClient::RecvExact(void* buffer, size_t count, Clock::time_point deadline,
                          const std::string& lateText) {
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    if (fd_ < 0) throw TcpError("not connected");
    ssize_t n = recv(fd_, p, count, MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n == 0) Fail("服务端主动断开关闭");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Fail(SysText(errno));
    // Waits for the shorter of the read time-out and the time left, and remembers which one it was
    // for the error text. With a 30000 ms time-out and 12000 ms left it waits 12000 and fails with
    // lateText; with 45000 ms left it waits 30000 and reports the ordinary time-out.
    uint32_t wait = readTimeoutMs_;
    bool late = false;
    if (deadline != Clock::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) Fail(lateText);
      if (static_cast<uint64_t>(left.count()) < wait) {
        wait = static_cast<uint32_t>(left.count());
        late = true;
      }
    }
    try {
      if (WaitSocket(POLLIN, wait, nullptr) == 0) Fail(late ? lateText : "服务端响应超时");
    } catch (const TcpCancelled&) {
      Disconnect();
      throw;
    }
  }
}

size_t TcpClient::Send(const void* buffer, size_t count) {
  if (fd_ < 0) throw TcpError("not connected");
  if (count == 0) return 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(fd_, buffer, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Fail(SysText(errno));
    try {
      if (WaitSocket(POLLOUT, sendTimeoutMs_, nullptr) == 0) Fail("send timed out");
    } catch (const TcpCancelled&) {
      Disconnect();
      throw;
    }
  }
}

}  // namespace tavro
