/*
 * Reads one picture of the station's folder into memory for a receipt, or throws with the reason
 * it is refused. The path is checked as text first; then the file is opened once, and the checks
 * of kind, secrecy, place and size and the reading itself go through that one descriptor, so they
 * concern the same file even if its name is pointed elsewhere meanwhile. The picture type is
 * decided last, from the bytes read and not from the file name.
 */
#include "printing/ReceiptImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/StationSecrets.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Owns the descriptor, so every throw after the open still closes it. Copying is deleted because
// two owners would close the same number twice.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Whether the open file lies inside the station's folder, both fully resolved: a link in the
// folder that leads elsewhere does not count.
bool InsideStationFolder(int fd, const std::string& stationFolder) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::path(stationFolder), ec);
  if (ec) return false;
  // The kernel's link for the descriptor gives the path of the file really opened, with links
  // already followed.
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return false;
  // Whole path components are compared, not characters: for a folder /opt/bar the file
  // /opt/bar2/a.png fails at "bar2", which a plain prefix test would accept.
  auto f = folder.begin(), p = opened.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == opened.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

std::optional<const char*> ImageMimeType(std::string_view b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return "image/gif";
  if (StartsWith(b, "BM") && b.size() >= 26) return "image/bmp";
  // RIFF also begins other formats such as WAV, so the four bytes at offset 8 decide. The length
  // test must come first, since substr throws when it starts past the end.
  if (StartsWith(b, "RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
  // The length is given because the literal starts with a zero byte: without it the view would be
  // empty and match any file.
  if (StartsWith(b, std::string_view("\0\0\1\0", 4)) && b.size() >= 22) return "image/x-icon";
  return std::nullopt;
}

ReceiptImage ReceiptImageFile(std::string_view relPath, const std::string& folder) {
  while (StartsWith(relPath, "/")) relPath.remove_prefix(1);
  const std::string name(relPath);
  // A zero byte would end the path early in c_str(), and a shorter name than the one checked would
  // be opened.
  if (name.empty() || name.find('\0') != std::string::npos)
    throw std::runtime_error("no file named");
  // Never the process's current folder.
  if (folder.empty() || folder.front() != '/') throw std::runtime_error("no station folder");
  for (const auto& part : fs::path(name)) {
    // Only a whole ".." component is refused: "a/../b.png" is, "a..b.png" is not.
    if (part == "..") throw std::runtime_error(name + " leads out of the station's folder");
  }
  const std::string path = folder + name;
  // Non-blocking, and only a regular file is read: a pipe or a device cannot hold the renderer.
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) throw std::system_error(errno, std::generic_category(), path);
  struct stat st {};
  if (fstat(file.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), path);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + " is not a regular file");
  if (IsStationSecret(file.get(), folder))
    throw std::runtime_error(path + " is a file of the station's own");
  if (!InsideStationFolder(file.get(), folder))
    throw std::runtime_error(path + " lies outside the station's folder");
  if (static_cast<unsigned long long>(st.st_size) > kMaxReceiptImageBytes) {
    throw std::runtime_error(path + " is larger than " + std::to_string(kMaxReceiptImageBytes) +
                             " bytes");
  }
  ReceiptImage image;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it got any data; nothing is lost by trying again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), path);
    }
    image.bytes.append(buffer, static_cast<size_t>(n));
    // The file may have grown since it was looked at.
    if (image.bytes.size() > kMaxReceiptImageBytes) {
      throw std::runtime_error(path + " is larger than " + std::to_string(kMaxReceiptImageBytes) +
                               " bytes");
    }
  }
  std::optional<const char*> mime = ImageMimeType(image.bytes);
  if (!mime) throw std::runtime_error(path + " is not a picture");
  image.mimeType = *mime;
  return image;
}

}  // namespace tavro
