// The page functions' calls: each is looked up in the table (PageFunctionTable.h) and its handler
// run. The window, the file dialog and the other parts of the station are reached through
// interfaces, so everything here runs and is tested without a display. Below, the work of the
// functions that need nothing but files and settings.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Json.h"
#include "base/MainThreadQueue.h"
#include "web/FileChooser.h"
#include "web/PageIoThread.h"
#include "web/PageValue.h"
#include "web/PageWindow.h"
#include "web/StationServices.h"

namespace tavro {

class PageFunctions {
 public:
  // `mainThread` carries the replies of work done on other threads back to the main thread; it
  // must outlive this object. `pageKey` is the key of the page's cipher functions (keys.ini [keys]
  // page); `folder` the station's folder (with its trailing '/'), where its INI files are.
  // Constructed, called and destroyed on the main thread.
  PageFunctions(PageWindow& window, FileChooser& chooser, StationServices& services,
                MainThreadDispatcher& mainThread, std::string pageKey, std::string folder);
  // Stops the I/O thread at once: a forward under way is dropped, its reply released here, on the
  // main thread, without being called.
  ~PageFunctions();
  PageFunctions(const PageFunctions&) = delete;
  PageFunctions& operator=(const PageFunctions&) = delete;

  // Runs the function `name` of the table on the main thread with the page's arguments (a JSON
  // array, read by position). `reply` is called exactly once: at once, or later on the main
  // thread (JsMoveFrm when the move ends, JsGetHttpSend when the reply is in). A failure never
  // leaves the call: it is logged as "message=Name=" and the page gets undefined.
  void Call(std::string_view name, const Json& args, PageReply reply);

  // JsGetHttpSend's work: the body goes to the goods service from the I/O thread (started with
  // the first request); `reply` gets the reply's text, or "" on any failure, on the main thread.
  void Forward(std::string body, PageReply reply);

  const std::string& PageKey() const { return pageKey_; }
  const std::string& Folder() const { return folder_; }
  // A key changed in the settings, for the calls from now on.
  void SetPageKey(std::string key) { pageKey_ = std::move(key); }

 private:
  PageWindow& window_;
  FileChooser& chooser_;
  StationServices& services_;
  MainThreadDispatcher& mainThread_;
  std::string pageKey_;
  std::string folder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The replies of forwards under way, by number. Only the number travels to the I/O thread and
  // back, so a reply is always answered or released on the main thread, even when the dispatcher
  // drops the post because the station is ending.
  std::map<uint64_t, PageReply> forwards_;
  uint64_t lastForward_ = 0;
  std::unique_ptr<PageIoThread> io_;  // started with the first forwarded request
};

// JsGetExeStr: always "kl".
inline std::string JsGetExeStr() {
  return "kl";
}
// JsReadIni / JsReadSetConfigIni on the file at `path`: the value, "" when missing.
std::string PageReadIni(const std::string& path, const std::string& section,
                        const std::string& key);
// JsWriteIni / JsWriteSetConfigIni: true, or undefined when the write was refused (nothing
// logged, the file unchanged).
PageValue PageWriteIni(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value);
// JsWriteIni (cofin.ini) / JsWriteSetConfigIni (SetConfig.ini) by the page, `file` one of those
// names in the station's `folder`. The station's own safety settings are refused (undefined, an
// error entry); a change of where payments and orders go is written, logged as a warning with
// the old and the new value, and remembered for the next start (see PageWriteRules.h).
PageValue PageWriteSetting(const std::string& folder, const char* file, const std::string& section,
                           const std::string& key, const std::string& value);
// The file's content as Base64 with CR LF after every full line of 76 characters; "" when no
// file is at the path (a folder does not count); "" and the log entry "message=FileToBase64="
// when it cannot be read, or is a pipe, a device or a socket ("Refused to read <path>: a pipe, not
// a regular file=FileToBase64="). The station's own files in `stationFolder` (IsStationSecret) are
// refused under any name: "" and the log entry "Refused to read <path>...=JsGetFileBase64=". Files
// larger than kMaxPageFileBytes are refused the same way ("…: larger than 32 MiB").
std::string FileToBase64(const std::string& path, const std::string& stationFolder);
constexpr size_t kMaxPageFileBytes = size_t{32} << 20;
// JsGetFileName's text for a chosen file: {"filename": path, "size": bytes} in plain ASCII;
// nothing (and a log entry "message=JsGetFileName=") when it cannot be opened for reading or is
// not a regular file (a pipe or a device is refused before it can hold the main thread).
std::optional<std::string> DescribeChosenFile(const std::string& path);
// JsJiamiStr: the plain text in the code page, enciphered with the page key, upper-case hex.
std::string JsJiamiStr(std::string_view plain, const std::string& key);
// JsJiemiStr: the deciphered text up to its first NUL, back from the code page; "" (and a log
// entry "message=JsJiemiStr=") when the cipher text is not whole blocks.
std::string JsJiemiStr(std::string_view hex, const std::string& key);

}  // namespace tavro
