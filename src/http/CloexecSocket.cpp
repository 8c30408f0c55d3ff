/*
 * Sets close-on-exec in the call that makes the descriptor, so another thread's fork and exec
 * cannot come in between.
 */
#include "http/CloexecSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/system/system_error.hpp>

namespace tavro {

int OpenCloexecSocket(const boost::asio::ip::tcp& protocol) {
  int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    throw boost::system::system_error(errno, boost::system::system_category(), "socket");
  }
  return fd;
}

int AcceptCloexec(int listenFd) {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    // Only an accept interrupted by a signal is tried again.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace tavro
