/*
 * Parses JSON text with a single cursor that moves forward over the caller's bytes, building the
 * result directly in the root value. Read alternates two steps: fill the current slot with a
 * value, then close the containers that value completes until another slot is needed or the root
 * is done. A stack of pointers to open containers stands in for recursion. The helpers share the
 * cursor and leave it just past what they accepted; a false or null result ends the whole parse,
 * so none of them has to restore it.
 */
#include "base/JsonReader.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavro {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lead byte first, then six bits a byte: U+20AC becomes E2 82 AC. Expects a code point that is no
// surrogate; ReadString rules those out beforehand.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence of two to four bytes at p (no overlong forms,
// surrogates or values past U+10FFFF), 0 when there is none.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  const size_t left = static_cast<size_t>(end - p);
  const unsigned char c = p[0];
  // C0 and C1 are left out because they could only begin overlong forms.
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    // The second byte's range does the rest: after E0 it starts at A0 to bar overlong forms, after
    // ED it stops at 9F to bar surrogates (ED A0 80 would be U+D800).
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    // After F0, a second byte below 90 would be overlong; after F4, one above 8F would pass
    // U+10FFFF.
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Keeps pointers into the text without copying it, so the text must outlive the reader. The cursor
// is never rewound: one reader serves one Read.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(Json& root) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    // The open arrays and objects, innermost last; each lives in its parent's last slot, which
    // stays in place while it is open since nothing is added to the parent meanwhile.
    std::vector<Json*> open;
    Json* slot = &root;  // where the next value goes
    for (;;) {
      // An empty text, or one of only spaces and comments, fails here because a value is still
      // due.
      if (!Skip() || p_ == end_) return false;
      const char c = *p_;
      if (c == '[' || c == '{') {
        // Tested before the push, so kJsonMaxDepth containers may be open at once and one more is
        // refused.
        if (open.size() >= static_cast<size_t>(kJsonMaxDepth)) return false;
        ++p_;
        *slot = Json(c == '[' ? Json::value_t::array : Json::value_t::object);
        open.push_back(slot);
        if (!Skip()) return false;
        if (p_ != end_ && *p_ == (c == '[' ? ']' : '}')) {
          ++p_;
          // An empty container is already whole, so control goes on to the closing loop below like
          // a scalar.
          open.pop_back();
        } else {
          slot = c == '[' ? Element(*slot) : Member(*slot);
          if (slot == nullptr) return false;
          // The container's first value is still to be read, so the closing loop must not run yet.
          continue;
        }
      } else if (c == '"') {
        std::string s;
        if (!ReadString(s)) return false;
        *slot = std::move(s);
      } else if (c == '-' || IsDigit(c)) {
        if (!ReadNumber(*slot)) return false;
      } else if (Word("true")) {
        *slot = true;
      } else if (Word("false")) {
        *slot = false;
      } else if (Word("null")) {
        *slot = nullptr;
      } else {
        return false;
      }
      // A value is whole: close what it completes, up to the next slot to fill.
      for (slot = nullptr; slot == nullptr;) {
        if (!Skip()) return false;
        // The root is complete: only the end or a NUL may follow, and bytes after that NUL are not
        // looked at.
        if (open.empty()) return p_ == end_ || *p_ == '\0';
        if (p_ == end_) return false;
        Json& parent = *open.back();
        const char close = parent.is_array() ? ']' : '}';
        if (*p_ == ',') {
          ++p_;
          if (!Skip()) return false;
          // With a closing bracket after the comma no slot is made, so [1,] has one element. [,]
          // and [1,,] still fail, as a comma cannot start a value.
          if (p_ != end_ && *p_ != close) {
            slot = parent.is_array() ? Element(parent) : Member(parent);
            if (slot == nullptr) return false;
            break;
          }
        }
        if (p_ == end_ || *p_ != close) return false;
        ++p_;
        // The closed container is itself a value of its parent, so the loop goes round again: in
        // [[1]] both brackets are closed here before the root check.
        open.pop_back();
      }
    }
  }

 private:
  static Json* Element(Json& array) {
    auto& a = array.get_ref<Json::array_t&>();
    a.emplace_back();
    // Taken after the append, which may move the array's elements.
    return &a.back();
  }

  // Reads `"key":` and gives the member's slot. A key read before keeps its place and takes the
  // later value.
  Json* Member(Json& object) {
    if (p_ == end_ || *p_ != '"') return nullptr;
    std::string key;
    if (!ReadString(key) || !Skip() || p_ == end_ || *p_ != ':') return nullptr;
    ++p_;
    // For {"a":1,"b":2,"a":3} the third member gets the first one's slot back, giving a as 3, then
    // b as 2.
    return &object.get_ref<Json::object_t&>()[std::move(key)];
  }

  // Skips white space and comments; false on a comment that is not closed or a lone '/'.
  bool Skip() {
    for (;;) {
      while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
      if (p_ == end_ || *p_ != '/') return true;
      if (end_ - p_ < 2) return false;
      if (p_[1] == '/') {
        p_ += 2;
        while (p_ != end_ && *p_ != '\n' && *p_ != '\r' && *p_ != '\0') ++p_;
        // Steps over the character that ended the comment; the \n of a \r\n pair is then skipped
        // as white space.
        if (p_ != end_) ++p_;
      } else if (p_[1] == '*') {
        p_ += 2;
        for (;;) {
          if (p_ == end_ || *p_ == '\0') return false;
          if (*p_ == '*' && end_ - p_ >= 2 && p_[1] == '/') break;
          ++p_;
        }
        p_ += 2;
      } else {
        return false;
      }
    }
  }

  // Does not look at what follows the word: in "truex" the x is refused by the caller, which
  // expects a comma, a closing bracket or the end.
  bool Word(std::string_view w) {
    if (static_cast<size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) {
      return false;
    }
    p_ += w.size();
    return true;
  }

  // Four hex digits after "\u".
  bool Hex4(uint32_t& cp) {
    // Checks the backslash and the u as well, so the same call can demand the second half of a
    // surrogate pair.
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    cp = 0;
    for (int i = 2; i < 6; ++i) {
      int d = HexDigit(p_[i]);
      if (d < 0) return false;
      cp = cp << 4 | static_cast<uint32_t>(d);
    }
    p_ += 6;
    return true;
  }

  bool ReadString(std::string& out) {
    ++p_;  // the opening quote
    // Start of the stretch not yet copied: plain text is appended in one piece at the next escape
    // or the closing quote.
    const char* run = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return true;
      }
      if (c < 0x80 && c != '\\') {
        ++p_;  // control characters too: they are kept as they are
        continue;
      }
      if (c >= 0x80) {
        size_t n = Utf8Length(reinterpret_cast<const unsigned char*>(p_),
                              reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      out.append(run, p_);
      if (end_ - p_ < 2) return false;
      const char e = p_[1];
      const char* simple = std::strchr("\"\\/bfnrt", e);
      // strchr also finds the terminating NUL of its list, so a NUL after the backslash has to be
      // excluded by hand.
      if (e != '\0' && simple != nullptr) {
        out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
        p_ += 2;
      } else if (e == 'u') {
        uint32_t cp = 0;
        if (!Hex4(cp)) return false;
        // A low surrogate with no high one before it stands for no character.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low = 0;
          if (!Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, cp);
      } else {
        return false;
      }
      run = p_;
    }
    return false;
  }

  // Integers as integers (unsigned unless negative) while they fit, else as doubles.
  bool ReadNumber(Json& out) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    // Nothing is read after a leading zero, so in 01 the 1 is left over and the caller refuses it.
    if (*p_++ != '0') {
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
      integral = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
      integral = false;
    }
    // An integer too large for its type falls through to the double: 18446744073709551616 is read
    // as about 1.8e19.
    if (integral) {
      if (*start == '-') {
        int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out = static_cast<Json::number_integer_t>(v);
          return true;
        }
      } else {
        uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out = static_cast<Json::number_unsigned_t>(v);
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Past a double's range either way: strtod tells a value too small (0 or subnormal, as
      // read before) from one too large.
      static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
      // The copy supplies the terminating NUL the text may lack, and the C locale keeps the
      // decimal point a dot whatever the process locale. 1e-400 comes out as 0 and is accepted;
      // 1e400 comes out infinite and is refused below.
      d = strtod_l(std::string(start, p_).c_str(), nullptr, c);
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return false;
    }
    if (!std::isfinite(d)) return false;
    out = static_cast<Json::number_float_t>(d);
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Json> ReadJsonText(std::string_view text) {
  Json root;
  // On failure root may be partly filled; it is dropped here, so callers never see half a value.
  if (!Reader(text).Read(root)) return std::nullopt;
  return root;
}

}  // namespace tavro
