#include "base/LocalListener.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tavro {
namespace {

// /proc/net/tcp is small (one line a socket), but is read whole: a bound keeps a machine with a
// great many sockets from making this slow.
constexpr size_t kMaxProcBytes = size_t{8} << 20;
constexpr const char* kListenState = "0A";

std::string_view Unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// The address as /proc/net/tcp6 writes it: four 32-bit words, each in the machine's byte order.
std::string ProcHex(const void* bytes, size_t size) {
  std::string out;
  char hex[9];
  for (size_t i = 0; i < size; i += 4) {
    uint32_t word;
    std::memcpy(&word, static_cast<const char*>(bytes) + i, 4);
    std::snprintf(hex, sizeof hex, "%08X", word);
    out += hex;
  }
  return out;
}

std::string ReadProc(const char* path) {
  std::ifstream in(path);
  std::string text;
  char buffer[65536];
  while (in && text.size() < kMaxProcBytes) {
    in.read(buffer, sizeof buffer);
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text;
}

// Owners of listeners in one table whose local address is one of `addresses` (hex as written
// there; none: any) and whose port is `port`.
void Collect(std::string_view table, const std::vector<std::string>& addresses, int port,
             std::vector<uid_t>& owners) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
      continue;
    if (state != kListenState) continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != portHex) continue;
    if (!addresses.empty() &&
        std::find(addresses.begin(), addresses.end(), local.substr(0, colon)) == addresses.end())
      continue;
    try {
      owners.push_back(static_cast<uid_t>(std::stoul(uid)));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

bool IsThisMachine(std::string_view hostIn) {
  const std::string host(Unbracket(hostIn));
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = inet_pton(AF_INET, host.c_str(), &v4) == 1;
  const bool isV6 = !isV4 && inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  if (!isV4 && !isV6) return false;
  if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (isV6 && (IN6_IS_ADDR_LOOPBACK(&v6))) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (isV4 && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    if (isV6 && i->ifa_addr->sa_family == AF_INET6)
      found = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, &v6,
                          sizeof v6) == 0;
  }
  freeifaddrs(list);
  return found;
}

std::vector<uid_t> ListenerOwnersIn(std::string_view procNetTcp, std::string_view procNetTcp6,
                                    std::string_view hostIn, int port) {
  std::string host(Unbracket(hostIn));
  if (host == "localhost" || host == "localhost.") host = "127.0.0.1";
  std::vector<uid_t> owners;
  in_addr v4{};
  in6_addr v6{};
  const in_addr any4{};
  const in6_addr any6 = IN6ADDR_ANY_INIT;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    Collect(procNetTcp, {ProcHex(&v4, 4), ProcHex(&any4, 4)}, port, owners);
    // A v6 socket bound to every address takes v4 connections too (unless v6-only, which the
    // table does not show: counted, to be safe).
    Collect(procNetTcp6, {ProcHex(&any6, 16)}, port, owners);
    in6_addr mapped{};
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &v4, 4);
    Collect(procNetTcp6, {ProcHex(&mapped, 16)}, port, owners);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    Collect(procNetTcp6, {ProcHex(&v6, 16), ProcHex(&any6, 16)}, port, owners);
  }
  return owners;
}

std::optional<uid_t> ForeignListener(std::string_view host, int port) {
  if (!IsThisMachine(host)) return std::nullopt;
  const std::string tcp = ReadProc("/proc/net/tcp");
  const std::string tcp6 = ReadProc("/proc/net/tcp6");
  for (uid_t owner : ListenerOwnersIn(tcp, tcp6, host, port))
    if (owner != getuid() && owner != 0) return owner;
  return std::nullopt;
}

}  // namespace tavro

namespace tavro {

std::optional<uid_t> ListeningUid(int port) {
  std::vector<uid_t> owners;
  Collect(ReadProc("/proc/net/tcp"), {}, port, owners);
  Collect(ReadProc("/proc/net/tcp6"), {}, port, owners);
  if (owners.empty()) return std::nullopt;
  return owners.front();
}

}  // namespace tavro
