#include "base/Narrow.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tavro {
namespace {

std::mutex g_codePageMutex;
std::string g_codePage = "GBK";

// Owns one iconv descriptor.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::invalid_argument("unknown code page conversion " + from + " -> " + to);
    }
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Converts `in`; a sequence that cannot be converted is skipped by `skip(in)` bytes and
  // `replacement` is written in its place.
  template <typename Skip>
  std::string Convert(std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    out.reserve(in.size() * 2 + 8);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buf[1024];
    while (inLeft > 0) {
      char* outPtr = buf;
      size_t outLeft = sizeof buf;
      size_t r = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buf, outPtr - buf);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ (not convertible) or EINVAL (incomplete at the end): replace and go on.
      size_t n = std::min(inLeft, skip(std::string_view(inPtr, inLeft)));
      inPtr += n;
      inLeft -= n;
      out.append(replacement);
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 sequence at the front of s, or 1 when it is malformed.
size_t Utf8SeqLen(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// In a double-byte code page a lead byte above 0x80 takes its trail byte with it when skipped.
size_t NarrowSeqLen(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c > 0x80 && c != 0xFF && s.size() >= 2 && static_cast<unsigned char>(s[1]) >= 0x40) return 2;
  return 1;
}

std::string FromUtf8Into(const std::string& codePage, std::string_view utf8) {
  Iconv cv(codePage, "UTF-8");
  return cv.Convert(utf8, "?", Utf8SeqLen);
}

std::string ToUtf8From(const std::string& codePage, std::string_view narrow) {
  Iconv cv("UTF-8", codePage);
  return cv.Convert(narrow, "?", NarrowSeqLen);
}

}  // namespace

CodePage::CodePage(std::string name) : name_(std::move(name)) {
  Iconv probe(name_, "UTF-8");  // throws for a name iconv does not know
}

std::string CodePage::FromUtf8(std::string_view utf8) const {
  return FromUtf8Into(name_, utf8);
}

std::string CodePage::ToUtf8(std::string_view narrow) const {
  return ToUtf8From(name_, narrow);
}

std::string StationCodePage() {
  std::lock_guard lock(g_codePageMutex);
  return g_codePage;
}

void SetStationCodePage(const std::string& name) {
  CodePage probe(name);  // throws for a name iconv does not know
  std::lock_guard lock(g_codePageMutex);
  g_codePage = name;
}

std::string Utf8ToNarrow(std::string_view utf8) {
  return FromUtf8Into(StationCodePage(), utf8);
}

std::string NarrowToUtf8(std::string_view narrow) {
  return ToUtf8From(StationCodePage(), narrow);
}

std::string ThroughCodePage(std::string_view utf8) {
  return NarrowToUtf8(Utf8ToNarrow(utf8));
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  Iconv cv("UTF-8", "UTF-16LE");
  return cv.Convert(bytes, "\xEF\xBF\xBD", [](std::string_view) { return size_t{2}; });
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  Iconv cv("UTF-16LE", "UTF-8");
  return cv.Convert(utf8, std::string_view("?\0", 2), Utf8SeqLen);
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8SeqLen(text.substr(i));
    if (n == 1 && static_cast<unsigned char>(text[i]) >= 0x80) return false;
    i += n;
  }
  return true;
}

std::string CutUtf8(std::string_view text, size_t maxBytes, std::string_view mark) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string cut(text.substr(0, end));
  cut += mark;
  return cut;
}

}  // namespace tavro
