#include "base/StationSecrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/StationConfig.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecretFiles[] = {kKeysIni, "Buff.dat", "Buff.dat-wal", "Buff.dat-shm",
                                        "Buff.dat-journal"};
constexpr const char* kWebDataFolder = "WebData";

bool SameFile(const struct stat& a, const char* path) {
  struct stat b {};
  // A path that cannot be looked up, such as a journal that does not exist just now, matches
  // nothing.
  return stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` is `folder` or lies inside it, both fully resolved.
bool Inside(const fs::path& path, const fs::path& folder) {
  auto f = folder.begin(), p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    // Whole components are compared, so /a/WebData2/x is not inside /a/WebData.
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

bool IsStationSecret(int fd, const std::string& folder) {
  // Without the station's folder its files cannot be told apart: nothing is handed out.
  if (folder.empty() || folder.front() != '/') return true;
  struct stat st {};
  if (fstat(fd, &st) != 0) return true;  // unknown: not handed out
  for (const char* name : kSecretFiles)
    if (SameFile(st, (folder + name).c_str())) return true;

  std::error_code ec;
  const fs::path webData = fs::weakly_canonical(fs::path(folder) / kWebDataFolder, ec);
  if (ec) return true;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return true;
  return Inside(opened, webData);
}

}  // namespace tavro
