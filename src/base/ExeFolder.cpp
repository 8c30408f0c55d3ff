/*
 * Resolves the executable's path through /proc/self/exe when asked; a mutex-guarded override can
 * replace the folder but not the file name.
 */
#include "base/ExeFolder.h"

#include <unistd.h>

#include <mutex>
#include <system_error>

namespace tavro {
namespace {

std::mutex g_mutex;
std::string g_override;

std::string ExePath() {
  std::string buf(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) throw std::system_error(errno, std::generic_category(), "readlink /proc/self/exe");
  // readlink adds no terminating zero; its count sets the length.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

std::string ExeFolder() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_override.empty()) return g_override;
  }
  std::string path = ExePath();
  // The slash stays: "/opt/a/tavro" gives "/opt/a/".
  return path.substr(0, path.rfind('/') + 1);
}

std::string ExeName() {
  std::string path = ExePath();
  return path.substr(path.rfind('/') + 1);
}

void OverrideExeFolder(const std::string& folder) {
  std::lock_guard lock(g_mutex);
  g_override = folder;
  // Empty stays empty, which ExeFolder takes as no override.
  if (!g_override.empty() && g_override.back() != '/') g_override += '/';
}

}  // namespace tavro
