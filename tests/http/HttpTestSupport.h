// Helpers of the HTTP tests: a private log folder, curl as the client, raw loopback sockets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "base/Logger.h"

namespace tavro::test {

// Points the process-wide log at a temporary folder for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Everything logged so far with this type today ("" when nothing).
  std::string Text(LogType type);

 private:
  TempDir dir_;
  std::shared_ptr<Logger> logger_;
};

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

}  // namespace tavro::test
