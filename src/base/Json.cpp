/*
 * Turns JSON values into plain C++ values with fixed fallbacks, and writes them back as ASCII
 * text. A text goes through JsonParse to the reader; JsonMember then gives a pointer into the
 * parsed value, or nullptr, which the JsonAs functions accept, so a lookup and a conversion chain
 * without a check between them. On the writing side JsonAsciiDump and JsonAsciiEscape share one
 * escaping routine, so both spell a string the same way.
 */
#include "base/Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/JsonReader.h"

namespace tavro {
namespace {

// Whole text is a decimal integer (optional sign), as a string field holding an integer.
std::optional<int64_t> ParseDecimalInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j) {
    // Checked before strtoll, which would itself skip leading spaces and stop at the first other
    // character, reading "12px" as 12.
    if (s[j] < '0' || s[j] > '9') return std::nullopt;
  }
  // strtoll sets errno only on failure, so an ERANGE left by an earlier call would otherwise
  // reject a good number.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

std::optional<double> ParseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The end check refuses trailing text such as "12px"; the finite check refuses "inf", "nan" and
  // overflow such as "1e999".
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void AppendU(std::string& out, unsigned cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", cp & 0xFFFFu);
  out += buf;
}

}  // namespace

std::optional<Json> JsonParse(std::string_view text) {
  return ReadJsonText(text);
}

std::optional<Json> JsonParseObject(std::string_view text) {
  auto v = JsonParse(text);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

const Json* JsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  // The pointer leads into obj and holds only while obj lives and its members are not added to or
  // removed.
  return it == obj.end() ? nullptr : &*it;
}

std::string JsonAsText(const Json* v) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) return v->get<std::string>();
  // The replace handler puts U+FFFD for malformed UTF-8, where the default one would throw.
  return v->dump(-1, ' ', false, Json::error_handler_t::replace);
}

int64_t JsonAsInt(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The bound lies just under 2^63 (about 9.223e18), past which llround has no valid result.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    return std::llround(d);
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  // A string must be a whole integer: "3.7" gives 0, while the number 3.7 gives 4.
  if (v->is_string()) return ParseDecimalInt(v->get<std::string>()).value_or(0);
  return 0;
}

double JsonAsNumber(const Json* v) {
  if (v == nullptr) return 0;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return ParseNumber(v->get<std::string>()).value_or(0);
  return 0;
}

bool JsonAsBool(const Json* v) {
  if (v == nullptr) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  // Content does not matter: "false" and "0" both count as true.
  if (v->is_string()) return !v->get<std::string>().empty();
  return false;
}

namespace {

void AppendAsciiEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '/':
          out += "\\/";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendU(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; a malformed byte becomes U+FFFD.
    size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    unsigned cp = 0xFFFD;
    if (n != 0 && i + n <= s.size()) {
      cp = c & (0x7F >> n);
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (t & 0x3F);
      }
      // Overlong forms, UTF-16 surrogates and values past U+10FFFF are malformed too: escaped
      // as they are, a surrogate would make the output text invalid JSON.
      static constexpr unsigned kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && (cp < kMinimum[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) ok = false;
      if (!ok) {
        cp = 0xFFFD;
        n = 1;
      }
    } else {
      n = 1;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves F600: the top ten bits give D83D, the low ten DE00.
      cp -= 0x10000;
      AppendU(out, 0xD800 + (cp >> 10));
      AppendU(out, 0xDC00 + (cp & 0x3FF));
    } else {
      AppendU(out, cp);
    }
    i += n;
  }
}

}  // namespace

std::string JsonAsciiEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  AppendAsciiEscaped(out, s);
  return out;
}

// Without recursion, into one string: a value as deep as the reader allows costs no stack and
// no copies of its inner texts.
std::string JsonAsciiDump(const Json& v) {
  std::string out;
  // Containers begun but not yet closed, innermost last, each with the iterator of its next
  // member.
  std::vector<std::pair<const Json*, Json::const_iterator>> open;
  auto put = [&](const Json& x) {
    switch (x.type()) {
      case Json::value_t::string:
        out += '"';
        AppendAsciiEscaped(out, x.get_ref<const std::string&>());
        out += '"';
        break;
      case Json::value_t::array:
      case Json::value_t::object:
        out += x.is_array() ? '[' : '{';
        open.emplace_back(&x, x.cbegin());
        break;
      default:
        out += x.dump();
    }
  };
  put(v);
  while (!open.empty()) {
    auto& [container, it] = open.back();
    if (it == container->cend()) {
      out += container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (it != container->cbegin()) out += ',';
    if (container->is_object()) {
      out += '"';
      AppendAsciiEscaped(out, it.key());
      out += "\":";
    }
    // Advanced before put, so that when a nested container is closed its parent resumes at the
    // following member.
    const Json& element = *it++;
    put(element);  // may add to `open`: the references above are not used after it
  }
  return out;
}

}  // namespace tavro
