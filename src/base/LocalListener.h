// Who listens on a TCP port of this machine. A page address or a port on this machine is only as
// trustworthy as the program that answers on it: another local account may have taken the port
// while the café's server (or the station) was down, and would then be served the page functions
// or the café's local clients.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// True when `host` (an IP literal, "[v6]", or "localhost") names this machine: a loopback
// address or one of its interfaces' addresses. Host names other than "localhost" are not looked
// up, so they count as another machine.
bool IsThisMachine(std::string_view host);

// The accounts owning the listening sockets that would take a connection to `host`:`port`
// (bound to that address or to every address), from the text of /proc/net/tcp and tcp6.
std::vector<uid_t> ListenerOwnersIn(std::string_view procNetTcp, std::string_view procNetTcp6,
                                    std::string_view host, int port);

// When `host` is this machine: the first owner of a listener on `host`:`port` that is neither
// this account nor root. Empty when the host is another machine, nobody listens, or every
// listener is ours.
std::optional<uid_t> ForeignListener(std::string_view host, int port);

// The account owning a socket that listens on `port` at any address (to name who took a port the
// station wanted); none when nobody listens there or the tables cannot be read.
std::optional<uid_t> ListeningUid(int port);

}  // namespace tavro
