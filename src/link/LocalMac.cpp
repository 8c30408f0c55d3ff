/*
 * Finds the station's hardware address by reading the adapter folders of sysfs: it lists them,
 * picks the one with the lowest interface index, checks its kind and reformats its address.
 * Anything unreadable or unsuitable ends in an empty string, not an exception for the caller to
 * handle.
 */
#include "link/LocalMac.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr int kArphrdEther = 1;
constexpr int kArphrdLoopback = 772;

// A file that cannot be opened gives an empty line, which IntOf turns into its default and MacText
// into no address.
std::string FirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

int IntOf(const fs::path& p, int def) {
  try {
    std::string s = FirstLine(p);
    return s.empty() ? def : std::stoi(s);
  } catch (const std::exception&) {
    return def;
  }
}

// "00:1a:2b:3c:4d:5e" -> "00-1A-2B-3C-4D-5E"; empty unless it is a 6-byte address.
std::string MacText(const std::string& sysText) {
  // Six digit pairs and five separators make 17 characters; the separators stand at 2, 5, 8, 11
  // and 14.
  if (sysText.size() != 17) return {};
  std::string out;
  for (size_t i = 0; i < 17; ++i) {
    char c = sysText[i];
    if (i % 3 == 2) {
      if (c != ':') return {};
      out += '-';
    } else {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

}  // namespace

std::string GetLocalMacFrom(const std::string& sysClassNet) {
  struct Adapter {
    int index;
    fs::path dir;
  };
  std::vector<Adapter> adapters;
  std::error_code ec;
  for (fs::directory_iterator it(sysClassNet, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    if (IntOf(dir / "type", -1) == kArphrdLoopback) continue;
    // The folder's listing order means nothing, so the index is kept for the choice below. An
    // adapter without a readable index sorts last.
    adapters.push_back({IntOf(dir / "ifindex", INT32_MAX), dir});
  }
  // A listing that broke off is not used, since the lowest index might be among the entries not
  // read.
  if (ec || adapters.empty()) return {};
  auto first =
      std::min_element(adapters.begin(), adapters.end(),
                       [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  const fs::path& dir = first->dir;
  if (IntOf(dir / "type", -1) != kArphrdEther) return {};
  if (fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec)) return {};
  return MacText(FirstLine(dir / "address"));
}

std::string GetLocalMac() {
  return GetLocalMacFrom("/sys/class/net");
}

}  // namespace tavro
