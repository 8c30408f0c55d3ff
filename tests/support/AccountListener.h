// A listening socket owned by another local account, for tests of what the station trusts on
// this machine. Needs root to become that account.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace tavro::test {

// A socket listening on `address` (v4 or v6) at a port the kernel picks, in a child process run
// as `uid`; the port is read back from the child. Stopped when it goes.
class ListenerOf {
 public:
  ListenerOf(uid_t uid, gid_t gid, const char* address) {
    int ports[2];
    EXPECT_EQ(pipe(ports), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ports[0]);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
      const bool v6 = std::string(address).find(':') != std::string::npos;
      const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
      sockaddr_storage a{};
      socklen_t len;
      if (v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &a6->sin6_addr);
        len = sizeof(sockaddr_in6);
      } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        inet_pton(AF_INET, address, &a4->sin_addr);
        len = sizeof(sockaddr_in);
      }
      if (bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(s, 4) != 0) _exit(126);
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
      const int port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
      (void)!write(ports[1], &port, sizeof port);
      pause();
      _exit(0);
    }
    close(ports[1]);
    EXPECT_EQ(read(ports[0], &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
    close(ports[0]);
  }
  ~ListenerOf() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tavro::test
