#include "base/InstanceBlock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kCheckSingleInstanceTag = "CheckSingleInstance";
namespace {

// Owns a descriptor for the length of one function.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Asks the first copy to show itself and waits (bounded) until it has done so.
void SendShowRequest(const std::string& socketPath, uint32_t msg, int timeoutMs) {
  sockaddr_un addr;
  if (!MakeAddress(socketPath, addr)) return;
  Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return;
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  unsigned char req[4] = {static_cast<unsigned char>(msg), static_cast<unsigned char>(msg >> 8),
                          static_cast<unsigned char>(msg >> 16),
                          static_cast<unsigned char>(msg >> 24)};
  if (send(s.fd, req, sizeof req, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req)) return;
  char answer;
  if (WaitFor(s.fd, POLLIN, timeoutMs)) (void)!recv(s.fd, &answer, 1, 0);
}

}  // namespace

namespace {

// A folder only this account may enter: its own, a real folder (no link), no rights for others.
// Empty when it is; otherwise why not.
std::string PrivateFolderProblem(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " 不是文件夹";
  if (st.st_uid != getuid()) return dir + " 属于其他账户（uid " + std::to_string(st.st_uid) + "）";
  if ((st.st_mode & 077) != 0) return dir + " 其他账户也可进入";
  return {};
}

// Makes `dir` (mode 0700) when it is missing, then checks it.
std::string MakePrivateFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + std::strerror(errno);
  return PrivateFolderProblem(dir);
}

}  // namespace

InstanceFolderChoice ChooseInstanceFolder() {
  InstanceFolderChoice choice;
  auto take = [&](std::string dir, const std::string& problem) {
    if (!problem.empty()) {
      choice.refused.push_back(problem);
      return false;
    }
    if (dir.back() != '/') dir += '/';
    choice.folder = std::move(dir);
    return true;
  };
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && take(runtime, PrivateFolderProblem(runtime)))
    return choice;
  if (runtime == nullptr || runtime[0] != '/') choice.refused.push_back("XDG_RUNTIME_DIR 未设置");
  // No runtime folder (no login session): a folder of our own that only this account may enter.
  // Another account may have made that name first in /tmp; then one in our own home.
  const std::string tmp = "/tmp/tavro-runtime-" + std::to_string(getuid());
  if (take(tmp, MakePrivateFolder(tmp))) return choice;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    std::string cache = home;
    while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
    cache += "/.cache";
    mkdir(cache.c_str(), 0700);
    const std::string own = cache + "/tavro-runtime";
    if (take(own, MakePrivateFolder(own))) return choice;
  } else {
    choice.refused.push_back("HOME 未设置");
  }
  return choice;
}

std::string InstanceFolder() {
  return ChooseInstanceFolder().folder;
}

InstanceBlock::~InstanceBlock() {
  Release();
}

bool InstanceBlock::CheckSingleInstance(const std::string& name, uint32_t msg,
                                        const std::string& folderIn, int answerTimeoutMs) {
  problem_.clear();
  std::string folder = folderIn;
  if (folder.empty()) {
    InstanceFolderChoice choice = ChooseInstanceFolder();
    if (choice.folder.empty()) {
      problem_ = "找不到只属于本账户的运行时文件夹：";
      for (size_t i = 0; i < choice.refused.size(); ++i)
        problem_ += (i ? "；" : "") + choice.refused[i];
      return false;
    }
    folder = std::move(choice.folder);
  }
  if (folder.back() != '/') folder += '/';
  blockPath_ = folder + name;
  socketPath_ = blockPath_ + ".sock";
  msg_ = msg;

  int fd = open(blockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem_ = "无法创建 " + blockPath_ + "：" + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != getuid() || !S_ISREG(st.st_mode)) {
    close(fd);
    problem_ = blockPath_ + " 不是本账户的文件";
    return false;
  }
  fchmod(fd, 0600);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Another copy holds the block: hand over to it.
    close(fd);
    SendShowRequest(socketPath_, msg, answerTimeoutMs);
    return false;
  }
  // The first copy: the block starts zero-filled.
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, kInstanceBlockSize) != 0) {
    problem_ = "无法写入 " + blockPath_ + "：" + std::strerror(errno);
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, kInstanceBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    problem_ = "无法映射 " + blockPath_ + "：" + std::strerror(errno);
    close(fd);
    return false;
  }
  blockFd_ = fd;
  view_ = static_cast<unsigned char*>(view);

  sockaddr_un addr;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s >= 0 && MakeAddress(socketPath_, addr)) {
    unlink(socketPath_.c_str());  // left by a copy that was killed; we hold the lock now
    mode_t old = umask(077);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 8) == 0;
    umask(old);
    if (ok) {
      listenFd_ = s;
      return true;
    }
  }
  if (s >= 0) close(s);
  // Without the socket a later copy cannot reach us, but this copy still runs as the only one.
  LogError(kCheckSingleInstanceTag,
           "cannot listen on " + socketPath_ + ": " + std::strerror(errno));
  return true;
}

void InstanceBlock::PublishHandle(uint32_t handle) {
  if (view_ == nullptr) return;
  for (int i = 0; i < 4; ++i) view_[i] = static_cast<unsigned char>(handle >> (8 * i));
  msync(view_, kInstanceBlockSize, MS_ASYNC);
}

uint32_t InstanceBlock::PublishedHandle() const {
  if (view_ == nullptr) return 0;
  return view_[0] | view_[1] << 8 | view_[2] << 16 | static_cast<uint32_t>(view_[3]) << 24;
}

void InstanceBlock::ServeOne(const std::function<void()>& onShow) {
  if (listenFd_ < 0) return;
  Fd c(accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (c.fd < 0) return;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) return;
  unsigned char req[4];
  if (!WaitFor(c.fd, POLLIN, 1000) || recv(c.fd, req, sizeof req, MSG_WAITALL) != 4) return;
  uint32_t msg = req[0] | req[1] << 8 | req[2] << 16 | static_cast<uint32_t>(req[3]) << 24;
  if (msg == msg_ && onShow) onShow();
  (void)!send(c.fd, "1", 1, MSG_NOSIGNAL);
}

void InstanceBlock::Release() {
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
    unlink(socketPath_.c_str());
  }
  if (view_ != nullptr) {
    munmap(view_, kInstanceBlockSize);
    view_ = nullptr;
  }
  if (blockFd_ >= 0) {
    close(blockFd_);  // drops the lock: a new start becomes a first copy
    blockFd_ = -1;
  }
}

}  // namespace tavro
