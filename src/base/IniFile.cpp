#include "base/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/Narrow.h"

namespace tavro {
namespace {

enum class IniEncoding { CodePage, Utf8Bom, Utf16LeBom };

// One file's text as lines (UTF-8), with what is needed to write it back the same way.
// Lines keep their bytes as read: a write re-encodes only the line it changes or adds, so bytes
// that are not valid in the file's encoding survive untouched on every other line.
struct IniLine {
  std::string raw;   // the line's bytes in the file's encoding, without its line end
  std::string eol;   // its line end as read: "\r\n", "\n" or "" (last line without one)
  std::string text;  // the line as UTF-8
};

struct IniText {
  IniEncoding encoding = IniEncoding::CodePage;
  std::vector<IniLine> lines;
  std::string eol = "\r\n";  // for new lines: the first line end found in the file
};

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw IniError("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      throw IniError("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

std::string DecodeLine(IniEncoding enc, std::string_view raw) {
  switch (enc) {
    case IniEncoding::Utf8Bom:
      return std::string(raw);
    case IniEncoding::Utf16LeBom:
      // Half a code unit at the end of the file holds no character.
      return Utf16LeToUtf8(raw.substr(0, raw.size() / 2 * 2));
    case IniEncoding::CodePage:
      break;
  }
  return NarrowToUtf8(raw);
}

std::string EncodeText(IniEncoding enc, std::string_view utf8) {
  switch (enc) {
    case IniEncoding::Utf8Bom:
      return std::string(utf8);
    case IniEncoding::Utf16LeBom:
      return Utf8ToUtf16Le(utf8);
    case IniEncoding::CodePage:
      break;
  }
  return Utf8ToNarrow(utf8);
}

IniText LoadIni(const std::string& path) {
  IniText ini;
  auto raw = ReadWholeFile(path);
  if (!raw) return ini;
  std::string_view body = *raw;
  size_t unit = 1;  // bytes per code unit
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {
    ini.encoding = IniEncoding::Utf8Bom;
    body.remove_prefix(3);
  } else if (body.substr(0, 2) == "\xFF\xFE") {
    ini.encoding = IniEncoding::Utf16LeBom;
    body.remove_prefix(2);
    unit = 2;
  }
  // A line feed is never part of a multi-byte character in these encodings, so lines are cut on
  // the raw bytes (on whole code units for UTF-16).
  auto unitAt = [&](size_t i) -> std::string_view { return body.substr(i, unit); };
  const std::string lf = unit == 1 ? "\n" : std::string("\n\0", 2);
  const std::string cr = unit == 1 ? "\r" : std::string("\r\0", 2);
  bool eolChosen = false;
  size_t start = 0;
  for (size_t i = 0; i + unit <= body.size(); i += unit) {
    if (unitAt(i) != lf) continue;
    size_t end = i;
    const bool crlf = end >= start + unit && unitAt(end - unit) == cr;
    if (crlf) end -= unit;
    const char* eol = crlf ? "\r\n" : "\n";
    if (!eolChosen) {
      ini.eol = eol;
      eolChosen = true;
    }
    std::string_view line = body.substr(start, end - start);
    ini.lines.push_back({std::string(line), eol, DecodeLine(ini.encoding, line)});
    start = i + unit;
  }
  if (start < body.size()) {
    // The last line without a line feed; a carriage return alone still ends it.
    std::string_view line = body.substr(start);
    std::string eol;
    if (line.size() >= unit && line.substr(line.size() / unit * unit - unit, unit) == cr) {
      line = line.substr(0, line.size() / unit * unit - unit);
      eol = "\r";
    }
    ini.lines.push_back({std::string(line), eol, DecodeLine(ini.encoding, line)});
  }
  return ini;
}

constexpr std::string_view kSpaces = " \t";

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpaces);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpaces);
  return s.substr(b, e - b + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Section name when the line is a section header.
std::optional<std::string_view> SectionOf(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return std::nullopt;
  size_t close = t.find(']');
  std::string_view name = close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1);
  return Trim(name);
}

// Key name and raw value when the line is an entry.
std::optional<std::pair<std::string_view, std::string_view>> EntryOf(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::make_pair(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
}

struct Location {
  std::optional<size_t> sectionLine;  // header of the first matching section
  std::optional<size_t> keyLine;      // first matching entry inside it
  size_t insertAt = 0;                // after the section's last non-blank line
};

Location Find(const IniText& ini, std::string_view section, std::string_view key) {
  Location loc;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    auto sec = SectionOf(ini.lines[i].text);
    if (sec) {
      if (loc.sectionLine) break;  // end of the matching section
      if (EqualNoCase(*sec, section)) {
        loc.sectionLine = i;
        loc.insertAt = i + 1;
      }
      continue;
    }
    if (!loc.sectionLine) continue;
    if (!Trim(ini.lines[i].text).empty()) loc.insertAt = i + 1;
    if (loc.keyLine) continue;
    auto entry = EntryOf(ini.lines[i].text);
    if (entry && EqualNoCase(entry->first, key)) loc.keyLine = i;
  }
  return loc;
}

std::string CutToChars(std::string_view utf8, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) return std::string(utf8.substr(0, i));
      ++chars;
    }
  }
  return std::string(utf8);
}

std::string Encode(const IniText& ini) {
  std::string out;
  switch (ini.encoding) {
    case IniEncoding::Utf8Bom:
      out = "\xEF\xBB\xBF";
      break;
    case IniEncoding::Utf16LeBom:
      out = "\xFF\xFE";
      break;
    case IniEncoding::CodePage:
      break;
  }
  for (const auto& line : ini.lines) out += line.raw + EncodeText(ini.encoding, line.eol);
  return out;
}

void WriteAll(int fd, const std::string& data, const std::string& what) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IniError("cannot write " + what + ": " + std::strerror(errno));
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The mode a new file gets from open() with 0666: the process's umask read without changing it
// (umask() would, for a moment, for every thread).
mode_t NewFileMode() {
  std::optional<std::string> status = ReadWholeFile("/proc/self/status");
  size_t at = status ? status->find("\nUmask:") : std::string::npos;
  if (at == std::string::npos) return 0660;
  mode_t mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  return 0666 & ~mask;
}

// Temporary files of a write are "<folder>.<name>.XXXXXX" (mkostemp's six letters and digits).
std::string TemporaryPrefix(const std::string& folder, const std::string& base) {
  return folder + "." + base + ".";
}

// Replaces the file whole: a crash or a full disk leaves either the old or the new file.
void ReplaceFile(const std::string& path, const std::string& data) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  mode_t mode = NewFileMode();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (access(path.c_str(), W_OK) != 0) {
      throw IniError("cannot write " + path + ": " + std::strerror(errno));
    }
    mode = st.st_mode & 07777;
  }
  std::string tmp = TemporaryPrefix(folder, base) + "XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) throw IniError("cannot write " + path + ": " + std::strerror(errno));
  try {
    WriteAll(fd, data, path);
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
      throw IniError("cannot write " + path + ": " + std::strerror(errno));
    }
  } catch (...) {
    close(fd);
    unlink(tmp.c_str());
    throw;
  }
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    throw IniError("cannot write " + path + ": " + std::strerror(e));
  }
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

void CheckName(std::string_view what, std::string_view text, std::string_view forbidden) {
  if (Trim(text).empty()) throw IniError(std::string(what) + " name is empty");
  if (text.find_first_of(forbidden) != std::string_view::npos ||
      text.find('\0') != std::string_view::npos) {
    throw IniError(std::string(what) + " name \"" + std::string(text) +
                   "\" would change the file's structure");
  }
}

}  // namespace

void RemoveIniLeftovers(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string prefix = TemporaryPrefix("", base);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c); })) {
      continue;
    }
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
    std::filesystem::remove(entry.path(), typeError);
  }
}

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view def) {
  IniText ini = LoadIni(path);
  Location loc = Find(ini, Trim(section), Trim(key));
  if (!loc.keyLine) return CutToChars(def, kIniMaxValueChars);
  std::string_view value = EntryOf(ini.lines[*loc.keyLine].text)->second;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return CutToChars(value, kIniMaxValueChars);
}

int32_t IniTextToInt(std::string_view text, int32_t def) {
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) {
    std::string_view digits = text.substr(2);
    if (digits.size() > 8) return def;
    uint32_t v = 0;
    for (char c : digits) {
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return def;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(v);
  }
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return def;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return def;
    v = v * 10 + (text[i] - '0');
    if (v > 2147483648LL) return def;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return def;
  return static_cast<int32_t>(v);
}

int32_t ReadIniInteger(const std::string& path, std::string_view section, std::string_view key,
                       int32_t def) {
  IniText ini = LoadIni(path);
  Location loc = Find(ini, Trim(section), Trim(key));
  if (!loc.keyLine) return def;
  return IniTextToInt(ReadIniString(path, section, key, ""), def);
}

void WriteIniString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  CheckName("section", section, "\r\n]");
  CheckName("key", key, "\r\n=");
  if (Trim(key).front() == '[') throw IniError("key name would change the file's structure");
  if (value.find_first_of("\r\n") != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    throw IniError("value would change the file's structure (line break)");
  }
  section = Trim(section);
  key = Trim(key);

  IniText ini = LoadIni(path);
  Location loc = Find(ini, section, key);
  auto makeLine = [&](std::string text, std::string eol) {
    std::string raw = EncodeText(ini.encoding, text);
    return IniLine{std::move(raw), std::move(eol), std::move(text)};
  };
  std::string entry = std::string(key) + "=" + std::string(value);
  if (loc.keyLine) {
    // Keep the key as the file spells it.
    IniLine& line = ini.lines[*loc.keyLine];
    std::string existing(EntryOf(line.text)->first);
    line = makeLine(existing + "=" + std::string(value), line.eol.empty() ? ini.eol : line.eol);
  } else {
    if (!ini.lines.empty() && (ini.lines.back().eol.empty() || ini.lines.back().eol == "\r")) {
      IniLine& last = ini.lines.back();
      // A stray half code unit at the end of a UTF-16 file would shift everything written after it.
      if (ini.encoding == IniEncoding::Utf16LeBom && last.raw.size() % 2 != 0) last.raw.pop_back();
      // A line feed right after a carriage return that belongs to the line's text would make the
      // two one line end, and the value would lose its last character.
      last.eol = ini.eol == "\n" && last.text.ends_with('\r') ? "\r\n" : ini.eol;
    }
    if (loc.sectionLine) {
      ini.lines.insert(ini.lines.begin() + static_cast<long>(loc.insertAt),
                       makeLine(entry, ini.eol));
    } else {
      ini.lines.push_back(makeLine("[" + std::string(section) + "]", ini.eol));
      ini.lines.push_back(makeLine(entry, ini.eol));
    }
  }
  ReplaceFile(path, Encode(ini));
}

}  // namespace tavro
