// Which account listens on a TCP port of this machine, as the kernel lists its sockets
// (/proc/net/tcp and tcp6): to tell the owner whose program took the command server's port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace tavro {

// The user id owning a socket that listens on `port` (any address); none when no such socket is
// listed or the lists cannot be read.
std::optional<uid_t> ListeningUid(uint16_t port);

}  // namespace tavro
