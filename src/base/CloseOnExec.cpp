/*
 * Sets the close-on-exec flag on descriptors above standard error so that programs started later
 * do not inherit them. One function marks all that are open; the guard class marks those that
 * appeared during its lifetime, by comparing two listings.
 */
#include "base/CloseOnExec.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tavro {
namespace {

// The process's open descriptors above standard error, sorted.
std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  // The listing opens a descriptor of its own, which is gone after closedir.
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", where strtol reads no digits.
    if (*end != '\0' || end == e->d_name || fd <= 2 || fd == own) continue;
    fds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

void MarkCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void CloseOnExecAboveStderr() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd : OpenDescriptors()) MarkCloseOnExec(fd);  // kernels before 5.11
}

CloseOnExecNewDescriptors::CloseOnExecNewDescriptors() : before_(OpenDescriptors()) {}

CloseOnExecNewDescriptors::~CloseOnExecNewDescriptors() {
  for (int fd : OpenDescriptors()) {
    // binary_search relies on the sorted order from OpenDescriptors.
    if (!std::binary_search(before_.begin(), before_.end(), fd)) MarkCloseOnExec(fd);
  }
}

}  // namespace tavro
