#include "HttpTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace tavro::test {

namespace {

std::string Lower(std::string s) {
  // tolower() needs a value in the range of unsigned char, so bytes above 127 are converted first.
  // The length stays the same, which lets Header() use offsets from the lowered copy on the
  // original.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::string CurlReply::Header(const std::string& name) const {
  std::string lowerHeaders = Lower(headers);
  // The leading line break ties the name to the start of a header line: "host" does not match
  // inside "X-Host:". With equal headers the first one counts.
  std::string key = "\r\n" + Lower(name) + ":";
  size_t p = lowerHeaders.find(key);
  if (p == std::string::npos) return {};
  size_t start = p + key.size();
  size_t end = headers.find("\r\n", start);
  std::string v = headers.substr(start, end - start);
  while (!v.empty() && v.front() == ' ') v.erase(0, 1);
  return v;
}

bool CurlReply::HasHeader(const std::string& name) const {
  return Lower(headers).find("\r\n" + Lower(name) + ":") != std::string::npos;
}

CurlReply CurlPost(const std::string& url, const std::string& body, const std::string& extra) {
  TempDir dir;
  WriteFile(dir / "req", body);
  // The body goes through a file, so the shell never sees its quotes. Only the status is printed,
  // as -o and -D send the rest to files. Later options win in curl, so "--max-time 60" in extra
  // replaces the 20 s.
  std::string cmd = "curl -s -S --max-time 20 -o '" + dir / "body" + "' -D '" + dir / "head" +
                    "' -w '%{http_code}' --data-binary @'" + dir / "req" + "' " + extra + " '" +
                    url + "'";
  CurlReply r;
  r.status = std::stoi(RunCommand(cmd));
  std::string head = ReadFile(dir / "head");
  // With interim replies several header blocks are written; keep the last.
  size_t last = head.rfind("HTTP/", head.size() > 4 ? head.size() - 4 : 0);
  r.headers = last == std::string::npos ? head : head.substr(last);
  r.body = std::filesystem::exists(dir / "body") ? ReadFile(dir / "body") : std::string();
  return r;
}

RawClient::RawClient(const std::string& address, uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port));
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

void RawClient::Send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // A closed peer must give an error here, not a SIGPIPE that would end the test process.
    ssize_t n = send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<size_t>(n);
  }
}

std::string RawClient::ReadUntil(const std::string& marker, std::chrono::milliseconds timeout) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  // The whole text is searched again after each read, so a marker split over two reads is found.
  // Bytes behind the marker may be returned too and are then gone for the next call.
  while (marker.empty() || got.find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string RawClient::ReadUntilClose(std::chrono::milliseconds timeout) {
  return ReadUntil({}, timeout);
}

bool RawClient::ClosedWithin(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return true;
  }
}

OtherAccount::OtherAccount(const std::function<int()>& work) {
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(ready[0]);
    // With its own copy of this end open, the child would never see hold end, and Release() would
    // wait forever.
    close(hold[1]);
    rlimit l{};
    getrlimit(RLIMIT_NOFILE, &l);
    l.rlim_cur = l.rlim_max;
    setrlimit(RLIMIT_NOFILE, &l);
    // The group goes first: once setuid() has given up root, setgid() would fail.
    if (Switches() && (setgid(kUid) != 0 || setuid(kUid) != 0)) _exit(1);
    int result = work();
    (void)!write(ready[1], &result, sizeof result);
    char c;
    (void)!read(hold[0], &c, 1);  // until the parent lets go
    _exit(0);
  }
  // With this copy closed, a child that dies before writing ends the pipe, and Result() need not
  // wait for the time-out.
  close(ready[1]);
  close(hold[0]);
  ready_ = ready[0];
  hold_ = hold[1];
}

OtherAccount::~OtherAccount() {
  Release();
}

int OtherAccount::Result(std::chrono::milliseconds timeout) {
  pollfd p{ready_, POLLIN, 0};
  int n = -1;
  if (poll(&p, 1, static_cast<int>(timeout.count())) > 0 && read(ready_, &n, sizeof n) != sizeof n)
    n = -1;
  return n;
}

void OtherAccount::Release() {
  if (pid_ <= 0) return;
  // This ends the child's last read(), so it must come before waitpid().
  close(hold_);
  close(ready_);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int ConnectLoopback(uint16_t port, int source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (source > 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (static_cast<unsigned>(source / 250) << 8) |
                                 static_cast<unsigned>(source % 250 + 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tavro::test
