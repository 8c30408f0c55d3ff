#include "web/PageFunctions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <boost/asio/post.hpp>

#include "base/Aes.h"
#include "base/IniFile.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "web/PageFunctionTable.h"
#include "web/StationSecrets.h"

namespace tavro {
namespace {

// JsGetFileBase64 was asked for a file the page must not have.
class SecretRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void LogFailure(std::string_view what, std::string_view routine) {
  std::string line(what);
  line += '=';
  line += routine;
  line += '=';
  WriteLog(line, ltError);
}

// An open descriptor, closed when it goes.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The whole regular file at `path`; nothing when there is none (a folder, a pipe or a device
// does not count). Throws when it cannot be read, and when it is one of the station's own files.
std::optional<std::string> ReadPageFile(const std::string& path) {
  // Non-blocking, so a pipe put at the path after the look at it cannot hold the page.
  Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot open file " + path);
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (IsStationSecret(file.fd))
    throw SecretRefused("Refused to read " + path + ": a file of the station's own");
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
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

// ---- PageIoThread

PageIoThread::PageIoThread()
    : work_(context_.get_executor()), thread_("tavro-page-io", [this] {
        // Completions catch their own failures; one that escapes must not end the station.
        for (;;) {
          try {
            context_.run();
            return;
          } catch (const std::exception& e) {
            LogFailure(e.what(), "TPageIoThread");
          }
        }
      }) {}

PageIoThread::~PageIoThread() {
  context_.stop();
  thread_.Join();
}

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

std::string FileToBase64(const std::string& path) {
  std::string result;
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return result;
    if (auto data = ReadPageFile(path)) result = Base64EncodeLines(*data);
  } catch (const SecretRefused& e) {
    LogFailure(e.what(), "JsGetFileBase64");
    result.clear();
  } catch (const std::exception& e) {
    LogFailure(e.what(), "FileToBase64");
    result.clear();
  }
  return result;
}

std::optional<std::string> DescribeChosenFile(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot open file " + path);
    const std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error("Cannot take the size of " + path);
    Json obj = Json::object();
    obj["filename"] = path;
    obj["size"] = static_cast<int64_t>(size);
    return JsonAsciiDump(obj);
  } catch (const std::exception& e) {
    LogFailure(e.what(), "JsGetFileName");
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
    LogFailure(e.what(), "JsJiemiStr");
    return {};
  }
}

// ---- PageFunctions

PageFunctions::PageFunctions(PageWindow& window, FileChooser& chooser, StationServices& services,
                             MainThreadDispatcher& mainThread, std::string pageKey)
    : window_(window),
      chooser_(chooser),
      services_(services),
      mainThread_(mainThread),
      pageKey_(std::move(pageKey)) {}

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
    LogFailure(e.what(), name);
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
      LogFailure(e.what(), "JsGetHttpSend");
      done({});
    }
  });
}

}  // namespace tavro
