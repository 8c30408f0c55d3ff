/*
 * Serves canned HTTP replies to a browser under test from one background thread, one connection at
 * a time. Both constructors end in Listen, which binds the socket, learns the port and starts Run;
 * the destructor sets the stop flag, joins the thread and only then closes the socket. Run records
 * each request's target under the mutex, then replies and closes the connection, or keeps it open
 * when silent. Route functions run on that background thread, so whatever they capture must
 * outlive the server.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace tavro::test {

LoopbackServer::LoopbackServer(std::string page, bool silent)
    : page_(std::move(page)), silent_(silent) {
  Listen();
}

LoopbackServer::LoopbackServer(Routes routes, const std::string& address, int port)
    : routes_(std::move(routes)), address_(address), port_(port) {
  Listen();
}

void LoopbackServer::Listen() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  const int one = 1;
  if (listenFd_ >= 0) setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof addr;
  // With port 0 the system picks the port, and getsockname writes it back into addr.
  if (inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 || listenFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (listenFd_ >= 0) close(listenFd_);
    throw std::runtime_error("cannot listen on " + address_);
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because Run uses the socket at once.
  thread_ = std::thread([this] { Run(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  thread_.join();
  close(listenFd_);
}

std::vector<std::string> LoopbackServer::Targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void LoopbackServer::Run() {
  std::vector<int> held;  // connections a silent server keeps open
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ while no one connects; without it the
    // destructor's join could hang.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    // The header block may arrive in several reads, so it is gathered until the blank line, a
    // two-second silence or the end of the stream.
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 2000) <= 0) break;
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // "GET /target HTTP/1.1"
    const size_t from = request.find(' ') + 1;
    // With no space in the request, npos + 1 wraps to 0 and the target is empty. For "GET /ad.html
    // HTTP/1.1", from is 4 and the next space is at 12, giving the 8 characters "/ad.html".
    const std::string target =
        from == 0 ? "" : request.substr(from, request.find(' ', from) - from);
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    // Raised after the target is stored, so a caller that sees a count of n finds at least n
    // targets.
    ++requests_;
    if (silent_) {
      held.push_back(fd);
      continue;
    }
    LoopbackReply answer = routes_ ? routes_(target) : LoopbackReply{200, "", page_};
    const std::string status = answer.status == 302   ? "302 Found"
                               : answer.status == 404 ? "404 Not Found"
                                                      : "200 OK";
    std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + answer.contentType +
                        "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                        "\r\nCache-Control: no-store\r\nConnection: close\r\n" + answer.headers;
    if (!answer.location.empty()) reply += "Location: " + answer.location + "\r\n";
    reply += "\r\n" + answer.body;
    size_t sent = 0;
    // write may take only part of a large reply, so the rest is sent in further rounds.
    while (sent < reply.size()) {
      const ssize_t n = write(fd, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }
  for (int fd : held) close(fd);
}

}  // namespace tavro::test
