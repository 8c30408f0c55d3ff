// Who may ask the command server. A browser sends whatever a page tells it to, to whatever a
// host name resolves to, so the server answers only requests addressed to it by a loopback name
// (not by a name an outsider controls that happens to resolve to it) and, when a browser says
// which page sent the request, only the café's pages. Programs that send no Origin are served
// as before. Built once when the server starts; a check costs no allocation.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/PageOrigins.h"

namespace tavro {

class RequestGuard {
 public:
  // Loopback names and addresses only, no page origins.
  RequestGuard() = default;
  explicit RequestGuard(PageOrigins origins) : origins_(std::move(origins)) {}

  // Serves the café's pages `origins`; when the server listens on more than loopback
  // (bindAddress), the machine's own addresses and host name are accepted as Host too.
  static RequestGuard ForStation(const PageOrigins& origins, const std::string& bindAddress);

  // Also accept Host values naming this machine: every address of its interfaces and its name.
  void AcceptMachineNames();
  void AcceptHostName(std::string name);
  void AcceptAddress(const in_addr& a) { v4_.push_back(a); }
  void AcceptAddress(const in6_addr& a) { v6_.push_back(a); }

  // 0 when the request may be served, else the status to refuse it with: 400 for an HTTP/1.1
  // request without exactly one Host, 421 for a Host that does not name this server, 403 for an
  // Origin that is not one of the café's pages ("null" included).
  unsigned Check(unsigned version, std::size_t hostCount, std::string_view host, bool hasOrigin,
                 std::string_view origin) const;

  bool HostAllowed(std::string_view host) const;
  bool OriginAllowed(std::string_view origin) const;

 private:
  PageOrigins origins_;
  std::vector<in_addr> v4_;
  std::vector<in6_addr> v6_;
  std::vector<std::string> names_;  // lower case
};

// True for an address text the server listens on only for this machine (127.0.0.0/8, ::1).
bool IsLoopbackBind(const std::string& bindAddress);

}  // namespace tavro
