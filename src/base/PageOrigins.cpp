#include "base/PageOrigins.h"

#include <algorithm>
#include <cctype>

namespace tavro {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Tells "localhost:8080/x" from a real scheme: the text before the colon is spelled like one, but
// "8080/x" does not start with "//" and "localhost" is not in the list, so the result is false.
bool HasScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // "host:8080/x" names a port, not a scheme: a scheme is followed by "//" or is a known one.
  std::string_view rest = s.substr(colon + 1);
  if (rest.substr(0, 2) == "//") return true;
  std::string scheme = Lower(s.substr(0, colon));
  return scheme == "about" || scheme == "data" || scheme == "file" || scheme == "javascript" ||
         scheme == "blob";
}

}  // namespace

std::string PageAddressUrl(std::string_view address) {
  size_t b = address.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = address.find_last_not_of(" \t");
  address = address.substr(b, e - b + 1);
  if (HasScheme(address)) return std::string(address);
  return "http://" + std::string(address);
}

std::string OriginOf(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return {};
  std::string scheme = Lower(url.substr(0, colon));
  if (scheme == "file") return "file://";
  if (scheme != "http" && scheme != "https") return {};
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Credentials are not part of the origin.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  std::string host;
  std::string port;
  // The brackets are handled apart because the address itself contains colons, so searching for
  // the last one could split it in the wrong place.
  if (authority.front() == '[') {  // IPv6 literal
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = Lower(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return {};
      port = std::string(after.substr(1));
    }
  } else {
    size_t c = authority.rfind(':');
    host = Lower(authority.substr(0, c));
    if (c != std::string_view::npos) port = std::string(authority.substr(c + 1));
  }
  if (host.empty()) return {};
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  while (port.size() > 1 && port.front() == '0') port.erase(0, 1);
  // The length is tested first so that std::stoi sees at most five digits and cannot overflow. An
  // empty port, as in "cafe:", is accepted and means the default.
  if (port.size() > 5 || (!port.empty() && std::stoi(port) > 65535)) return {};
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string FileFolderOf(std::string_view url) {
  if (OriginOf(url) != "file://") return {};
  std::string_view rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Only local files: "file:///x", or "file://localhost/x".
  if (Lower(rest.substr(0, 10)) == "localhost/") rest.remove_prefix(9);
  if (rest.empty() || rest.front() != '/') return {};
  const size_t slash = rest.rfind('/');
  std::string folder = "file://";
  // The engine writes a path with bytes outside plain ASCII, and blanks, percent-encoded: so is
  // the folder, to compare like with like.
  constexpr char kHex[] = "0123456789ABCDEF";
  // The last slash is kept, as InFileFolder relies on it. A blank (0x20) becomes "%20"; "%" itself
  // is not encoded, so a path that is already encoded passes through unchanged.
  for (char c : rest.substr(0, slash + 1)) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
        c == '}') {
      folder += '%';
      folder += kHex[b >> 4];
      folder += kHex[b & 15];
    } else {
      folder += c;
    }
  }
  return folder;
}

bool InFileFolder(std::string_view url, std::string_view folder) {
  if (url.size() < folder.size() || Lower(url.substr(0, 7)) != "file://") return false;
  std::string_view path = url.substr(7);
  path = path.substr(0, path.find_first_of("?#"));
  if (Lower(path.substr(0, 10)) == "localhost/") path.remove_prefix(9);
  // A way out of the folder is no file of it, however the engine would read it.
  for (std::string_view bad : {"/../", "/./", "%2e", "%2E", "\\"})
    if (path.find(bad) != std::string_view::npos) return false;
  if (path.ends_with("/..") || path.ends_with("/.")) return false;
  // The folder's closing slash keeps siblings out: "/srv/bar2/x" does not start with "/srv/bar/".
  return path.starts_with(folder.substr(7));
}

PageOrigins::PageOrigins(const std::vector<std::string>& urls) {
  for (const std::string& u : urls) {
    std::string o = OriginOf(u);
    // A page on a file of this machine: the files of its own folder are the café's, no others.
    if (o == "file://") {
      o = FileFolderOf(u);
      if (o.empty()) continue;
    }
    if (o.empty()) o = OriginOf(PageAddressUrl(u));  // a bare "host:port" in the list
    if (!o.empty() && std::find(origins_.begin(), origins_.end(), o) == origins_.end())
      origins_.push_back(std::move(o));
  }
}

// The page address goes in first, so its entry leads the list when it has one. Runs of blanks and
// tabs in `extra` produce no empty entries.
PageOrigins PageOrigins::ForPage(std::string_view pageAddress, std::string_view extra) {
  std::vector<std::string> urls{PageAddressUrl(pageAddress)};
  size_t i = 0;
  while (i < extra.size()) {
    size_t b = extra.find_first_not_of(" \t", i);
    if (b == std::string::npos) break;
    size_t e = extra.find_first_of(" \t", b);
    urls.emplace_back(extra.substr(b, e == std::string::npos ? std::string_view::npos : e - b));
    i = e == std::string::npos ? extra.size() : e;
  }
  return PageOrigins(urls);
}

bool PageOrigins::Allows(std::string_view originOrUrl) const {
  std::string o = OriginOf(originOrUrl);
  if (o.empty()) return false;
  if (o == "file://")
    return std::any_of(origins_.begin(), origins_.end(), [&](const std::string& folder) {
      return folder.starts_with("file:///") && InFileFolder(originOrUrl, folder);
    });
  return std::find(origins_.begin(), origins_.end(), o) != origins_.end();
}

}  // namespace tavro
