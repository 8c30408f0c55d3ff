/*
 * Builds the script injected into pages, reads the requests that script sends and writes the
 * answers it parses. BuildBridgeScript and ParseBridgeRequest must be given the same bridge head,
 * or a page's call reads as an ordinary prompt. Arguments are converted in two steps: the script
 * applies String() or Number(), then PageArgText and PageArgInt read the JSON values by position.
 * The functions share no state, so the caller keeps the token and the heads for the run.
 */
#include "web/PageBridgeProtocol.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "base/Aes.h"

namespace tavro {
namespace {

// Starts with a control character so no readable prompt text of a page can look like it.
constexpr std::string_view kMarker = "\x01tavro-bridge:";
// Differs from kMarker before the token begins, so ParseBridgeRequest reports a tagged dialog text
// as NotOurs even though both heads may carry the same token.
constexpr std::string_view kDialogMarker = "\x01tavro-dialog:";

// An ASCII JSON string is also a valid JavaScript literal, so names, origins and heads can be
// spliced straight into the script text.
std::string JsQuote(std::string_view utf8) {
  return "\"" + JsonAsciiEscape(utf8) + "\"";
}

// The casts to unsigned char matter: the character classification functions are undefined for
// negative char values, which UTF-8 bytes can be. For base 8 the range ends before '8', for base 2
// before '2'.
bool IsDigitIn(char c, int base) {
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  return c >= '0' && c < '0' + base;
}

}  // namespace

std::string NewBridgeToken() {
  std::string bytes(16, '\0');
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  // A failed or short read falls back to std::random_device, which overwrites all 16 bytes, so a
  // partly filled buffer is never used.
  if (!urandom.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<char>(rd());
  }
  return BytesToHex(bytes);
}

// The closing colon ends the token; the JSON envelope must follow it directly, because
// ParseBridgeRequest cuts off exactly the head's length.
std::string BridgeHead(std::string_view token) {
  std::string head(kMarker);
  head += token;
  head += ':';
  return head;
}

std::string DialogHead(std::string_view token) {
  std::string head(kDialogMarker);
  head += token;
  head += ':';
  return head;
}

std::string OriginCheckScript(std::span<const std::string> origins) {
  std::string list;
  for (const std::string& o : origins) list += (list.empty() ? "" : ", ") + JsQuote(o);
  // A file: document is the café's only inside one of the café's folders ("file:///x/"), written
  // without "." or ".." steps; any other document by its serialised origin.
  return "  var here = location.protocol === \"file:\" ? String(location.href).split(/[?#]/)[0]\n"
         "                                            : location.origin;\n"
         "  if (![" +
         list +
         "].some(function (o) {\n"
         "    if (o.indexOf(\"file:///\") !== 0) return o === here;\n"
         "    return here.slice(0, o.length) === o && !/\\/\\.\\.?(\\/|$)|%2e/i.test(here);\n"
         "  })) return;\n";
}

// Requests go through the saved prompt, not the tagged replacement, so they begin with `head` as
// ParseBridgeRequest requires. A dismissed prompt, an answer that does not parse and an envelope
// without "v" all give the page undefined instead of an exception.
std::string BuildBridgeScript(std::span<const PageFunctionInfo> table, std::string_view head,
                              std::span<const std::string> origins, std::string_view dialogHead) {
  // Everything the calls use is taken at injection, before any script of the page runs, so a page
  // that replaces prompt() or JSON for its own use does not change how the functions work. A
  // document of another origin leaves before the head is kept anywhere it could reach.
  std::string s =
      "(function () {\n"
      "  \"use strict\";\n" +
      OriginCheckScript(origins) +
      "  var ask = window.prompt, say = window.alert, sure = window.confirm,\n"
      "      apply = Reflect.apply, stringify = JSON.stringify,\n"
      "      parse = JSON.parse, toText = String, toNumber = Number,\n"
      "      wellFormed = String.prototype.toWellFormed;\n"
      "  var head = " +
      JsQuote(head) + ", dialogHead = " + JsQuote(dialogHead) +
      ";\n"
      "  function text(v) {\n"
      "    var s = toText(v);\n"
      "    return wellFormed ? apply(wellFormed, s, []) : s;\n"
      "  }\n"
      // The café's own dialogs carry a tag the station knows them by: a dialog without it comes
      // from a frame of another origin.
      "  function tagged(a) { return dialogHead + (a.length ? text(a[0]) : \"\"); }\n"
      "  window.alert = function alert(m) { apply(say, window, [tagged(arguments)]); };\n"
      "  window.confirm = function confirm(m) { return apply(sure, window, [tagged(arguments)]); "
      "};\n"
      "  window.prompt = function prompt(m, d) {\n"
      "    return apply(ask, window, [tagged(arguments), d === undefined ? \"\" : text(d)]);\n"
      "  };\n"
      "  function call(name, kinds, a) {\n"
      "    var args = [];\n"
      "    for (var i = 0; i < kinds.length; i++)\n"
      "      args[i] = kinds[i] === \"t\" ? text(a[i]) : toNumber(a[i]);\n"
      "    var r = apply(ask, window, [head + stringify({name: name, args: args, origin: "
      "here})]);\n"
      "    if (typeof r !== \"string\") return undefined;\n"
      "    try { r = parse(r); } catch (e) { return undefined; }\n"
      "    return r !== null && typeof r === \"object\" && \"v\" in r ? r.v : undefined;\n"
      "  }\n";
  // The name is also written bare as the function's own name, so it has to be a valid JavaScript
  // identifier. A declaredArgs of 3 yields the parameters a0, a1, a2, which only set the
  // function's length; the values travel in `arguments`, and argKinds decides how many are sent.
  for (const auto& f : table) {
    std::string params;
    for (int i = 0; i < f.declaredArgs; ++i) params += (i ? ", a" : "a") + std::to_string(i);
    const std::string name = JsQuote(f.name);
    s += "  window[" + name + "] = function " + std::string(f.name) + "(" + params +
         ") { return call(" + name + ", " + JsQuote(f.argKinds) + ", arguments); };\n";
  }
  s += "})();\n";
  return s;
}

BridgeRequest ParseBridgeRequest(std::string_view message, std::string_view head) {
  BridgeRequest r;
  // Every string starts with an empty one, so without the first test an empty head would claim
  // each prompt of the page.
  if (head.empty() || !message.starts_with(head)) return r;
  // Set before parsing, so that each early return below already reports Broken; only a request
  // that passes all the checks becomes a Call.
  r.kind = BridgeRequest::Kind::Broken;
  auto obj = JsonParseObject(message.substr(head.size()));
  if (!obj) {
    r.error = "bridge request is not a JSON object";
    return r;
  }
  const Json* name = JsonMember(*obj, "name");
  if (!name || !name->is_string()) {
    r.error = "bridge request without a function name";
    return r;
  }
  const Json* args = JsonMember(*obj, "args");
  if (args && !args->is_array()) {
    r.error = "bridge request arguments are not a list";
    return r;
  }
  r.kind = BridgeRequest::Kind::Call;
  r.call.name = name->get<std::string>();
  r.call.args = args ? *args : Json::array();
  // An origin of another type is left empty and does not break the call.
  if (const Json* origin = JsonMember(*obj, "origin"); origin && origin->is_string())
    r.call.origin = origin->get<std::string>();
  return r;
}

std::string BridgeAnswer(const PageValue& value) {
  switch (value.kind) {
    case PageValue::Kind::Undefined:
      return "{}";
    case PageValue::Kind::True:
      return "{\"v\":true}";
    case PageValue::Kind::Text: {
      std::string_view text = value.text;
      // Without a NUL, find gives npos and substr keeps the whole text.
      text = text.substr(0, text.find('\0'));
      return "{\"v\":\"" + JsonAsciiEscape(text) + "\"}";
    }
  }
  return "{}";
}

// The script looks only for "v", so the page's function returns undefined and the message itself
// does not reach the caller.
std::string BridgeErrorAnswer(std::string_view message) {
  return "{\"e\":\"" + JsonAsciiEscape(message) + "\"}";
}

std::string PageArgText(const Json& args, size_t index) {
  if (!args.is_array() || index >= args.size()) return "undefined";
  const Json& v = args[index];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  // Numbers, booleans, arrays and objects become their JSON text, so true reads "true". The
  // injected script sends text arguments as strings already.
  return v.dump();
}

int32_t PageArgInt(const Json& args, size_t index) {
  if (!args.is_array() || index >= args.size()) return 0;
  const Json& v = args[index];
  if (v.is_number()) return JsToInt32(v.get<double>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return JsToInt32(JsStringToNumber(v.get<std::string>()));
  // Null ends here too: JSON.stringify writes NaN and the infinities as null, and ToInt32 makes
  // each of them 0.
  return 0;
}

// Wraps modulo 2^32 into the signed range: 4294967295 becomes -1, and -2147483649 becomes
// 2147483647. Non-finite values must leave first, since converting NaN to an integer is undefined,
// and the reduction has to come before the cast for the same reason.
int32_t JsToInt32(double value) {
  if (!std::isfinite(value)) return 0;
  double m = std::fmod(std::trunc(value), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  if (m >= 2147483648.0) m -= 4294967296.0;
  return static_cast<int32_t>(m);
}

double JsStringToNumber(std::string_view text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return 0;
  // The prefix is tested before any sign is removed, so "-0x10" goes on to the decimal scan, stops
  // at 'x' and gives NaN. A bare "0x" is too short for this branch and ends the same way.
  if (text.size() > 2 && text[0] == '0') {
    int base = 0;
    char p = static_cast<char>(text[1] | 0x20);
    if (p == 'x') base = 16;
    if (p == 'o') base = 8;
    if (p == 'b') base = 2;
    if (base) {
      double v = 0;
      for (char c : text.substr(2)) {
        if (!IsDigitIn(c, base)) return kNaN;
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
        // "0x1F" runs 1, then 1 * 16 + 15 = 31. Summing in a double lets long literals lose
        // precision instead of overflowing.
        v = v * base + d;
      }
      return v;
    }
  }
  double sign = 1;
  if (text.front() == '+' || text.front() == '-') {
    if (text.front() == '-') sign = -1;
    text.remove_prefix(1);
  }
  if (text == "Infinity") return sign * std::numeric_limits<double>::infinity();
  // A decimal literal: digits, an optional fraction, an optional exponent; at least one digit.
  size_t i = 0, digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone does not.
  if (digits == 0) return kNaN;
  if (i < text.size() && (text[i] | 0x20) == 'e') {
    size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    size_t start = e;
    while (e < text.size() && std::isdigit(static_cast<unsigned char>(text[e]))) ++e;
    // An exponent needs a digit of its own: "1e" and "1e+" are NaN.
    if (e == start) return kNaN;
    i = e;
  }
  // Leftover characters make the whole text NaN, so "12px" does not read as 12.
  if (i != text.size()) return kNaN;
  std::string literal(text);
  if (literal.front() == '.') literal.insert(literal.begin(), '0');
  double v = 0;
  auto res = std::from_chars(literal.data(), literal.data() + literal.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    bool tiny = literal.find("e-") != std::string::npos || literal.find("E-") != std::string::npos;
    return tiny ? sign * 0.0 : sign * std::numeric_limits<double>::infinity();
  }
  return sign * v;
}

}  // namespace tavro
