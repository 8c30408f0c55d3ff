// The blocking TCP client of the billing-server link: connect with a time-out (IPv4), readiness
// test, exact receive with a read time-out, send with a send time-out, disconnect. Every wait also
// watches a cancel event, so the owner of the thread using the client can end any wait at once
// from another thread (Cancel); a cancelled wait raises TcpCancelled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavro {

class TcpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class TcpCancelled : public TcpError {
 public:
  TcpCancelled() : TcpError("cancelled") {}
};

// An eventfd that wakes waiters: Signal from any thread, Wait-ers poll its descriptor.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;
  int Handle() const { return fd_; }
  void Signal();
  // Clears the signal; true when it was set.
  bool Reset();
  // Waits up to `ms` milliseconds for the signal (without clearing it); true when signalled.
  bool WaitFor(uint32_t ms) const;

 private:
  int fd_;
};

class TcpClient {
 public:
  TcpClient();
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  void SetHost(const std::string& host) { host_ = host; }
  void SetPort(int port) { port_ = port; }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  void SetReadTimeout(uint32_t ms) { readTimeoutMs_ = ms; }
  void SetSendTimeout(uint32_t ms) { sendTimeoutMs_ = ms; }

  // Resolves the host to an IPv4 address and connects within `timeoutMs`; throws TcpError
  // ("建立连接超时(host:port)" on time-out) and leaves the client disconnected on failure.
  void Connect(uint32_t timeoutMs);
  bool Active() const { return fd_ >= 0; }
  int Handle() const { return fd_; }

  // True when data (or the peer's close) can be read without waiting, within `timeoutMs`. Also
  // returns (false) as soon as `wake` is signalled, when given.
  bool CanRead(uint32_t timeoutMs, const WakeEvent* wake = nullptr);
  // Receives exactly `count` bytes. Each wait for data is limited by the read time-out. Raises
  // "服务端主动断开关闭" when the peer closes, "服务端响应超时" on time-out, the system's text on a
  // socket error; the client is disconnected before the error is raised.
  void RecvExact(void* buffer, size_t count);
  // The same, and all of it by `deadline`: a peer trickling bytes cannot hold the receive longer.
  // Raises `lateText` when the deadline passes first.
  void RecvExact(void* buffer, size_t count, std::chrono::steady_clock::time_point deadline,
                 const std::string& lateText);
  // Sends what the socket takes within the send time-out (at least one byte); returns the count.
  size_t Send(const void* buffer, size_t count);
  // Harmless when not connected.
  void Disconnect();

  // From any thread: makes every current and later wait raise TcpCancelled until ResetCancel.
  void Cancel() { cancel_.Signal(); }
  void ResetCancel() { cancel_.Reset(); }
  bool Cancelled() const { return cancel_.WaitFor(0); }

 private:
  // Waits for `events` on the socket; 1 ready, 0 time-out. Raises TcpCancelled when cancelled.
  int WaitSocket(short events, uint32_t timeoutMs, const WakeEvent* wake, bool* woken = nullptr);
  [[noreturn]] void Fail(const std::string& text);

  std::string host_;
  int port_ = 0;
  int fd_ = -1;
  uint32_t readTimeoutMs_ = 30000;
  uint32_t sendTimeoutMs_ = 10000;
  WakeEvent cancel_;
};

}  // namespace tavro
