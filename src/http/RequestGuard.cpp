/*
 * Decides from a request's Host and Origin values whether it is served or which error status it
 * gets. Setup fills lists of addresses and names, which Check then only reads, testing Host before
 * Origin. A Host is sorted by its form into bracketed IPv6, dotted IPv4 or name and compared with
 * the matching list, while loopback addresses and localhost pass without an entry.
 */
#include "http/RequestGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tavro {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// inet_pton wants a terminated string; addresses are short, so a stack copy will do.
template <int Family, typename Addr>
bool ParseAddress(std::string_view text, Addr& out) {
  char buf[INET6_ADDRSTRLEN + 1];
  // Text that would leave no room for the terminator is refused, not cut, since a cut address
  // could parse as a different one.
  if (text.empty() || text.size() >= sizeof buf) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return inet_pton(Family, buf, &out) == 1;
}

// Dotted decimal, four parts of 0 to 255, as inet_pton reads it, without copying the text.
bool ParseIpv4(std::string_view text, in_addr& out) {
  uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t from = i;
    unsigned part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - from < 3)
      part = part * 10 + static_cast<unsigned>(text[i++] - '0');
    // A part needs a digit, at most 255 and no leading zero: "0" passes, "01" does not. A fourth
    // digit stays unread and fails the dot or end test below.
    if (i == from || part > 255 || (i - from > 1 && text[from] == '0')) return false;
    value = value << 8 | part;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  out.s_addr = htonl(value);
  return true;
}

bool IsLoopback4(const in_addr& a) {
  return (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

RequestGuard RequestGuard::ForStation(const PageOrigins& origins, const std::string& bindAddress) {
  RequestGuard guard(origins);
  if (!IsLoopbackBind(bindAddress)) guard.AcceptMachineNames();
  return guard;
}

void RequestGuard::AcceptMachineNames() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    // Frees the list on every way out, also when storing an address throws.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr) continue;
      if (i->ifa_addr->sa_family == AF_INET)
        AcceptAddress(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
      else if (i->ifa_addr->sa_family == AF_INET6)
        AcceptAddress(reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    }
  }
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is not offered, so the name is terminated even if
  // gethostname cuts it short.
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) AcceptHostName(name);
}

void RequestGuard::AcceptHostName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // HostAllowed drops one final dot as well, so a Host matches with or without it.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (!name.empty()) names_.push_back(std::move(name));
}

bool RequestGuard::HostAllowed(std::string_view host) const {
  std::string_view name;
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return false;
    in6_addr a{};
    if (!ParseAddress<AF_INET6>(host.substr(1, close - 1), a)) return false;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      in_addr v4{};
      std::memcpy(&v4, a.s6_addr + 12, sizeof v4);
      if (IsLoopback4(v4)) return true;
    }
    return std::any_of(v6_.begin(), v6_.end(),
                       [&](const in6_addr& b) { return std::memcmp(&a, &b, sizeof a) == 0; });
  }
  std::size_t colon = host.rfind(':');
  name = host.substr(0, colon);
  if (colon != std::string_view::npos && !IsPort(host.substr(colon + 1))) return false;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // A colon still in the name means IPv6 without brackets: "::1" was split into ":" and port "1",
  // and is refused here.
  if (name.empty() || name.find(':') != std::string_view::npos) return false;
  if (EqualsNoCase(name, "localhost")) return true;
  in_addr a{};
  if (ParseIpv4(name, a)) {
    if (IsLoopback4(a)) return true;
    return std::any_of(v4_.begin(), v4_.end(),
                       [&](const in_addr& b) { return a.s_addr == b.s_addr; });
  }
  return std::any_of(names_.begin(), names_.end(),
                     [&](const std::string& n) { return EqualsNoCase(name, n); });
}

bool RequestGuard::OriginAllowed(std::string_view origin) const {
  // Browsers send the serialised origin; "null" (sandboxed frames, data: pages, redirects across
  // origins) can be produced by any page, so it never matches.
  const auto& list = origins_.List();
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& o) { return EqualsNoCase(origin, o); });
}

unsigned RequestGuard::Check(unsigned version, std::size_t hostCount, std::string_view host,
                             bool hasOrigin, std::string_view origin) const {
  // Two Host fields are refused in any version, as they could name different servers; a missing
  // one only from version 11, which is HTTP/1.1.
  if (hostCount > 1 || (hostCount == 0 && version >= 11)) return 400;
  // HTTP/1.0 does not require Host, and browsers always send one.
  if (hostCount == 1 && !HostAllowed(host)) return 421;
  if (hasOrigin && !OriginAllowed(origin)) return 403;
  return 0;
}

// Only numeric addresses are recognised. Other text, even "localhost", gives false, and ForStation
// then accepts the machine's names too.
bool IsLoopbackBind(const std::string& bindAddress) {
  in_addr a{};
  if (ParseAddress<AF_INET>(bindAddress, a)) return IsLoopback4(a);
  in6_addr b{};
  if (ParseAddress<AF_INET6>(bindAddress, b)) return IN6_IS_ADDR_LOOPBACK(&b);
  return false;
}

}  // namespace tavro
