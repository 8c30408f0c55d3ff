#include "base/ExeFolder.h"

#include <unistd.h>

#include <system_error>

namespace tavro {
namespace {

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
  std::string path = ExePath();
  return path.substr(0, path.rfind('/') + 1);
}

std::string ExeName() {
  std::string path = ExePath();
  return path.substr(path.rfind('/') + 1);
}

std::string WithTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace tavro
