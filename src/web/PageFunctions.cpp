#include "web/PageFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>

#include "base/Aes.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Narrow.h"
#include "base/PageWriteRules.h"
#include "base/StationConfig.h"
#include "base/StationSecrets.h"
#include "web/PageFunctionTable.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kFileToBase64Tag = "FileToBase64";
constexpr std::string_view kJsGetFileBase64Tag = "JsGetFileBase64";
constexpr std::string_view kJsGetFileNameTag = "JsGetFileName";
constexpr std::string_view kJsGetHttpSendTag = "JsGetHttpSend";
constexpr std::string_view kJsJiemiStrTag = "JsJiemiStr";
constexpr std::string_view kJsWriteIniTag = "JsWriteIni";
constexpr std::string_view kJsWriteSetConfigIniTag = "JsWriteSetConfigIni";
namespace {

// JsGetFileBase64 was asked for a file the page must not have.
class SecretRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a file that is not a regular one is, for the log.
const char* KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void RefuseNotRegular(const std::string& path, mode_t mode) {
  throw std::runtime_error("Refused to read " + path + ": " + KindOfFile(mode) +
                           ", not a regular file");
}

// Opens for reading a file that the page or the cashier named, which may be anything. A pipe
// without a writer, a device or a socket would hold the main thread in open() or read(), for
// ever: only regular files are read. A device is not even opened when the name shows it (opening
// one may do something); the descriptor is non-blocking and its own fstat decides, so a pipe put
// at the path after the look cannot hold the page either, and a terminal never becomes the
// station's. Throws when the file cannot be opened or is not a regular file.
Fd OpenRegularFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) RefuseNotRegular(path, st.st_mode);
  Fd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open file " + path);
  if (fstat(file.get(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open file " + path);
  if (!S_ISREG(st.st_mode)) RefuseNotRegular(path, st.st_mode);
  return file;
}

// The whole regular file at `path`. Throws when it cannot be read, when it is not a regular file,
// and when it is one of the station's own files.
std::string ReadPageFile(const std::string& path, const std::string& stationFolder) {
  const Fd file = OpenRegularFile(path);
  if (IsStationSecret(file.get(), stationFolder))
    throw SecretRefused("Refused to read " + path + ": a file of the station's own");
  // Its Base64 text is held several times over on the way to the page, which waits meanwhile.
  const auto tooLarge = [&] {
    return SecretRefused("Refused to read " + path + ": larger than " +
                         std::to_string(kMaxPageFileBytes >> 20) + " MiB");
  };
  struct stat st {};
  if (fstat(file.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxPageFileBytes)
    throw tooLarge();
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n > 0 && data.size() + static_cast<size_t>(n) > kMaxPageFileBytes) throw tooLarge();
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "Cannot read file " + path);
    }
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

// ---- the functions that need nothing but files and settings

std::string PageReadIni(const std::string& path, const std::string& section,
                        const std::string& key) {
  return ReadIniString(path, section, key, "");
}

PageValue PageWriteIni(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value) {
  try {
    WriteIniString(path, section, key, value);
    return PageValue::True();
  } catch (const std::exception&) {
    // A refused write only answers undefined; the page decides what to tell the cashier.
    return PageValue::Undefined();
  }
}

PageValue PageWriteSetting(const std::string& folder, const char* file, const std::string& section,
                           const std::string& key, const std::string& value) {
  const std::string where = std::string(file) + " [" + section + "] " + key;
  const std::string_view routine =
      file == std::string_view(kSetConfigIni) ? kJsWriteSetConfigIniTag : kJsWriteIniTag;
  switch (RuleForPageWrite(file, section, key)) {
    case PageWriteRule::Allowed:
      return PageWriteIni(ConfigPath(folder, file), section, key, value);
    case PageWriteRule::StationOnly:
      LogError(routine,
               "Refused the page's write of " + where +
                   ": a safety setting of the station's own, changed only in its settings");
      return PageValue::Undefined();
    case PageWriteRule::Watched:
      break;
  }
  std::string old;
  try {
    old = ReadIniString(ConfigPath(folder, file), section, key, "");
  } catch (const std::exception&) {
  }
  PageValue result = PageWriteIni(ConfigPath(folder, file), section, key, value);
  if (result != PageValue::True() || old == value) return result;
  LogWarning(routine, "页面修改了 " + where + "：“" + old + "” → “" + value + "”");
  try {
    RememberPageChange(folder, file, section, key, old, value);
  } catch (const std::exception& e) {
    LogError(routine, e.what());
  }
  return result;
}

std::string FileToBase64(const std::string& path, const std::string& stationFolder) {
  std::string result;
  try {
    // Nothing at the path, or a folder, is no file and no failure; anything else not a regular
    // file is refused when it is opened.
    std::error_code ec;
    const auto type = std::filesystem::status(path, ec).type();
    if (ec || type == std::filesystem::file_type::not_found ||
        type == std::filesystem::file_type::directory)
      return result;
    result = Base64EncodeLines(ReadPageFile(path, stationFolder));
  } catch (const SecretRefused& e) {
    LogError(kJsGetFileBase64Tag, e.what());
    result.clear();
  } catch (const std::exception& e) {
    LogError(kFileToBase64Tag, e.what());
    result.clear();
  }
  return result;
}

std::optional<std::string> DescribeChosenFile(const std::string& path) {
  try {
    const Fd file = OpenRegularFile(path);
    // The size is where the file ends, as a stream opened at its end tells it.
    const off_t size = lseek(file.get(), 0, SEEK_END);
    if (size < 0)
      throw std::system_error(errno, std::generic_category(), "Cannot open file " + path);
    Json obj = Json::object();
    obj["filename"] = path;
    obj["size"] = static_cast<int64_t>(size);
    return JsonAsciiDump(obj);
  } catch (const std::exception& e) {
    LogError(kJsGetFileNameTag, e.what());
    return std::nullopt;
  }
}

std::string JsJiamiStr(std::string_view plain, const std::string& key) {
  return AesEncodeStr(Utf8ToNarrow(plain), key, AesKeySize::aks128, false);
}

std::string JsJiemiStr(std::string_view hex, const std::string& key) {
  try {
    std::string narrow = AesDecodeStr(hex, key, AesKeySize::aks128, false);
    // The zero bytes that filled the last block never reach the page.
    if (size_t nul = narrow.find('\0'); nul != std::string::npos) narrow.resize(nul);
    return NarrowToUtf8(narrow);
  } catch (const std::exception& e) {
    LogError(kJsJiemiStrTag, e.what());
    return {};
  }
}

// ---- PageFunctions

PageFunctions::PageFunctions(PageWindow& window, FileChooser& chooser, StationServices& services,
                             MainThreadDispatcher& mainThread, std::string pageKey,
                             std::string folder)
    : window_(window),
      chooser_(chooser),
      services_(services),
      mainThread_(mainThread),
      pageKey_(std::move(pageKey)),
      folder_(std::move(folder)) {}

PageFunctions::~PageFunctions() {
  *alive_ = false;
  io_.reset();
}

void PageFunctions::Call(std::string_view name, const Json& args, PageReply reply) {
  try {
    const PageFunctionInfo* f = FindPageFunction(PageFunctionTable(), name);
    if (!f || (!f->run && !f->start))
      throw std::invalid_argument("No page function " + std::string(name));
    PageCall call{*this, window_, chooser_, services_, args};
    if (f->start) {
      f->start(call, reply);
      return;
    }
    PageValue value = f->run(call);
    reply(std::move(value));
  } catch (const std::exception& e) {
    LogError(name, e.what());
    if (reply) reply(PageValue::Undefined());
  }
}

void PageFunctions::Forward(std::string body, PageReply reply) {
  if (!io_) io_ = std::make_unique<PageIoThread>();
  const uint64_t id = ++lastForward_;
  forwards_.emplace(id, std::move(reply));
  std::weak_ptr<bool> alive = alive_;
  // The reply goes back to the main thread, and only to a page functions object still alive.
  auto done = [alive, self = this, id, &mainThread = mainThread_](std::string result) {
    mainThread.Post([alive, self, id, result = std::move(result)]() mutable {
      auto live = alive.lock();
      if (!live || !*live) return;
      auto it = self->forwards_.find(id);
      if (it == self->forwards_.end()) return;
      PageReply answer = std::move(it->second);
      self->forwards_.erase(it);
      answer(PageValue::Text(std::move(result)));
    });
  };
  auto executor = io_->Executor();
  boost::asio::post(executor, [&services = services_, executor, body = std::move(body),
                               done = std::move(done)]() mutable {
    try {
      services.ForwardToGoodsService(executor, body, done);
    } catch (const std::exception& e) {
      LogError(kJsGetHttpSendTag, e.what());
      done({});
    }
  });
}

}  // namespace tavro
