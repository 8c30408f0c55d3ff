// Asio opens and accepts sockets without close-on-exec, so they would reach every program the
// station starts (the web process first). These make them close-on-exec from their first instant.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace tavro {

// A new TCP socket of `protocol`'s family, close-on-exec; throws boost::system::system_error.
int OpenCloexecSocket(const boost::asio::ip::tcp& protocol);

// Accepts one waiting connection as a close-on-exec descriptor; -1 with errno set when none is
// waiting (EAGAIN) or the accept failed.
int AcceptCloexec(int listenFd);

}  // namespace tavro
