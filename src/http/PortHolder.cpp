/*
 * Scans the kernel's text tables of TCP sockets row by row, IPv4 before IPv6, and stops at the
 * first listening row whose local port matches. A table that cannot be opened yields no match.
 */
#include "http/PortHolder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tavro {

namespace {

constexpr const char* kListenState = "0A";
// The lists hold one line per socket; a machine under a flood may have very many.
constexpr int kMaxLines = 200000;

std::optional<uid_t> FindIn(const char* path, uint16_t port) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;  // the heading
  for (int n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state != kListenState) continue;
    const auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is the hexadecimal text after the last colon, so 8001 is found as 1F41; the address
    // before it plays no part.
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    return static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> ListeningUid(uint16_t port) {
  if (auto uid = FindIn("/proc/net/tcp", port)) return uid;
  return FindIn("/proc/net/tcp6", port);
}

}  // namespace tavro
