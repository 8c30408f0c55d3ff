/*
 * Turns starting at login on and off through the account's desktop entry, and reads the setting
 * back from the same places. The account's own entry outranks one for every account, so turning
 * off takes two forms: deleting the own entry, or writing one with Hidden=true that masks the
 * shared one. Paths come from the XDG variables at each call; nothing is cached.
 */
#include "station/Autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavro {

namespace {

namespace fs = std::filesystem;
constexpr const char* kEntryName = "tavro.desktop";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Looks for the exact line, apart from a trailing carriage return. A file that cannot be read
// gives empty text and so counts as not hidden.
bool Hidden(const fs::path& entry) {
  std::istringstream in(ReadAll(entry));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "Hidden=true") return true;
  }
  return false;
}

// An entry for every account, in the system's configuration folders.
bool SystemEntryExists() {
  std::string dirs = Env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  std::istringstream in(dirs);
  std::error_code ec;
  for (std::string dir; std::getline(in, dir, ':');) {
    // An empty piece, as in "/a::/b", is skipped because it would give a path relative to the
    // working directory. With the error code, a folder that cannot be examined counts as having no
    // entry.
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / "autostart" / kEntryName, ec))
      return true;
  }
  return false;
}

// Exec's quoting rules: a path with reserved characters goes in double quotes, with ", `, $ and a
// backslash escaped.
std::string ExecArgument(const std::string& path) {
  // A plain path stays as it is; "/opt/my app/tavro" has a space and comes back inside double
  // quotes.
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return path;
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A desktop entry's string value: backslash, line breaks and tabs escaped.
std::string EntryString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Writes a ".new" file beside the target and renames it over the old one, so a failed write leaves
// the existing entry whole.
void WriteEntry(const fs::path& file, const std::string& text) {
  std::error_code ec;
  // An error here is not checked, since opening the file below then fails and is reported.
  fs::create_directories(file.parent_path(), ec);
  fs::path tmp = file;
  tmp += ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test so that errors in buffered output show up in the stream's state.
    out.flush();
    if (!out) throw std::runtime_error("无法写入 " + file.string());
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw std::runtime_error("无法写入 " + file.string());
  }
}

}  // namespace

std::string UserAutostartFolder() {
  std::string config = Env("XDG_CONFIG_HOME");
  // The XDG rules call for an absolute path; a relative value is ignored like an unset one.
  if (config.empty() || config.front() != '/') config = Env("HOME") + "/.config";
  return config + "/autostart/";
}

std::string AutostartCommand(const std::string& exePath) {
  if (exePath == kPackagedProgram && access(kPackagedLauncher, X_OK) == 0) return kPackagedLauncher;
  return exePath;
}

std::string AutostartEntryText(const std::string& exePath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.5\n"
         "Name=Tavro Counter Station\n"
         "Name[zh_CN]=吧台商品销售\n"
         "Comment=Starts the bar-counter station when the cashier logs in\n"
         "Comment[zh_CN]=收银员登录桌面时启动吧台商品销售\n"
         // A station removed since is skipped at login instead of failing there unseen.
         "TryExec=" +
         EntryString(AutostartCommand(exePath)) +
         "\n"
         "Exec=" +
         ExecArgument(AutostartCommand(exePath)) +
         "\n"
         "Icon=tavro\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-Delay=3\n";
}

bool AutostartEnabled() {
  const fs::path own = UserAutostartFolder() + kEntryName;
  std::error_code ec;
  // An own entry settles the answer alone; the shared ones count only when it is absent.
  if (fs::is_regular_file(own, ec)) return !Hidden(own);
  return SystemEntryExists();
}

void SetAutostart(bool on, const std::string& exePath) {
  const fs::path own = UserAutostartFolder() + kEntryName;
  if (on) {
    WriteEntry(own, AutostartEntryText(exePath));
    return;
  }
  if (SystemEntryExists()) {
    // The entry text ends with a line break inside its only group, so the added key lands in
    // [Desktop Entry].
    WriteEntry(own, AutostartEntryText(exePath) + "Hidden=true\n");
    return;
  }
  std::error_code ec;
  // Removing a file that is not there is no error, so turning off twice works.
  fs::remove(own, ec);
  if (ec) throw std::runtime_error("无法删除 " + own.string() + "：" + ec.message());
}

}  // namespace tavro
