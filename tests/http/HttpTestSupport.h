// Helpers of the HTTP tests: curl as the client, raw loopback sockets, a local attacker.
#pragma once

#include <unistd.h>
#include <chrono>

#include <cstdint>
#include <functional>
#include <string>

#include "TestSupport.h"

namespace tavro::test {

struct CurlReply {
  int status = 0;
  std::string headers;  // raw header block of the last reply
  std::string body;
  // Value of a reply header (case-insensitive name), "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// Runs curl against url with extra arguments; the body is sent byte for byte (POST).
CurlReply CurlPost(const std::string& url, const std::string& body, const std::string& extra = {});

// A blocking loopback client socket.
class RawClient {
 public:
  RawClient(const std::string& address, uint16_t port);
  ~RawClient();
  void Send(const std::string& bytes);
  // Reads until the peer closes or the time-out passes; returns what was read.
  std::string ReadUntilClose(std::chrono::milliseconds timeout);
  // Reads until `marker` has been seen or the time-out passes.
  std::string ReadUntil(const std::string& marker, std::chrono::milliseconds timeout);
  // True when the peer closed (or reset) the connection within the time-out.
  bool ClosedWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

// A child process of another account (nobody, when the tests run as root) that runs `work` and
// keeps what it opened until Release() or destruction: a local attacker. `work` runs after fork in
// a process with threads, so it may only make system calls (no allocation); its result is
// reported to Result().
class OtherAccount {
 public:
  // The account the child runs as when the tests may change it.
  static constexpr uid_t kUid = 65534;
  explicit OtherAccount(const std::function<int()>& work);
  ~OtherAccount();
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;
  // What `work` returned; -1 when the child did not report within the time-out.
  int Result(std::chrono::milliseconds timeout);
  // True when the child runs as kUid.
  static bool Switches() { return getuid() == 0; }
  void Release();

 private:
  pid_t pid_ = -1;
  int ready_ = -1, hold_ = -1;
};

// A blocking connection to 127.0.0.1:port from the local address 127.0.<source/250>.<..+1>
// (source 0: any), descriptor or -1. Only system calls: usable in an OtherAccount's work.
int ConnectLoopback(uint16_t port, int source = 0);

}  // namespace tavro::test
