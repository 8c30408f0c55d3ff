/*
 * Answers the JSON commands, builds the local replies for requests that are to be forwarded, and
 * turns exceptions into error replies. RootCommand logs the body, tries the cheap SimpleCmd scan,
 * falls back to the full parser and switches on the number; a JsonError it throws is a case
 * ErrorKind names specially. The functions share no state: each writes into the caller's
 * HttpReply. Order matters for customHeaders, which some functions replace and AllowPageOrigin
 * extends.
 */
#include "http/WebCommands.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "base/Json.h"
#include "base/Log.h"
#include "base/Narrow.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kWebHttpServerJfserverTag = "TWebHttpServer.jfserver";

namespace {

constexpr int kCmdAccount = 1;
constexpr int kCmdReserved = 2;
constexpr const char* kNoAccountReply = "{\"Result\":-1}";
// Kept in UTF-8, unescaped.
constexpr const char* kUnknownCommandReply = "{\"Result\":-1,\"aInfo\":\"没有此命令\"}";

// The four blanks JSON permits; isspace would also take vertical tab and form feed, and depends on
// the locale.
bool IsJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The usual body, {"Cmd":N} with an integer N and optional blanks, read without building a
// document; it reads as the full parser would. Anything else gives no value.
std::optional<int64_t> SimpleCmd(std::string_view s) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && IsJsonBlank(s[i])) ++i;
  };
  // Moves on only when the whole word matches. i never passes s.size(), so substr cannot throw,
  // and at the end it yields an empty view that matches no word.
  auto take = [&](std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  blanks();
  if (!take("{")) return std::nullopt;
  blanks();
  if (!take("\"Cmd\"")) return std::nullopt;
  blanks();
  if (!take(":")) return std::nullopt;
  blanks();
  bool negative = take("-");
  size_t digitsFrom = i;
  int64_t value = 0;
  // Eighteen digits always fit int64_t, so the sum cannot overflow. A 19th digit is left unread,
  // fails the "}" test below and sends the body to the full parser.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digitsFrom < 18)
    value = value * 10 + (s[i++] - '0');
  size_t digits = i - digitsFrom;
  // JSON forbids leading zeros: "0" passes, "01" gives no value here.
  if (digits == 0 || (digits > 1 && s[digitsFrom] == '0')) return std::nullopt;
  blanks();
  if (!take("}")) return std::nullopt;
  blanks();
  if (i != s.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

// The size is passed separately because text may be a converted copy whose length differs from the
// bytes received.
std::string LoggedBody(std::string_view text, std::size_t size, std::size_t limit) {
  return CutUtf8(text, limit, "…(" + std::to_string(size) + " bytes)");
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // ASCII letters only: URLs are compared byte for byte otherwise, whatever the locale.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

// Takes the class from the exception's dynamic type: std::bad_alloc becomes "bad_alloc". If
// demangling fails, the mangled name is used.
std::string ErrorKind(const std::exception& e) {
  // Local programs read this name from the reply as it has always been sent.
  if (dynamic_cast<const JsonError*>(&e) != nullptr) return "EJsonError";
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

void RootCommand(const std::string& body, const CashierAccount& cashier, HttpReply& reply,
                 ClientLogBudget& log) {
  // Local programs send UTF-8; older ones may still send the code page.
  std::string converted;
  // Valid UTF-8 is used in place without a copy; otherwise text refers to converted, which must
  // therefore outlive it.
  const std::string& text = IsValidUtf8(body) ? body : (converted = NarrowToUtf8(body));
  // Logged before parsing, so a body that then throws is still in the log.
  log.Write(LogType::Normal, kNoTag, LoggedBody(text, body.size()));
  reply.contentType = kJsonContentType;
  reply.customHeaders = kAllowOriginHeader;
  std::optional<int64_t> cmd = SimpleCmd(text);
  if (!cmd) {
    auto json = JsonParse(text);
    if (!json) throw JsonError("the body is not a JSON text");
    cmd = JsonInt(*json, "Cmd");
  }
  reply.status = 200;
  switch (*cmd) {
    case kCmdAccount: {
      // Fixed members, so the compact JSON is written directly; only the account needs escaping.
      std::string account = cashier.Get();
      if (account.empty()) {
        reply.body = kNoAccountReply;
      } else {
        // The fixed text takes 23 bytes, so 32 leaves 9 for escapes before the string must grow.
        reply.body.reserve(32 + account.size());
        reply.body.append("{\"wbacc\":\"")
            .append(JsonAsciiEscape(account))
            .append("\",\"Result\":1}");
      }
      break;
    }
    case kCmdReserved:
      reply.body.clear();
      break;
    default:
      reply.body = kUnknownCommandReply;
      break;
  }
}

unsigned ForwardRefusal(std::string_view method, std::size_t bodySize) {
  // The method is tested first, so an empty GET gets 405, not 400. The comparison is
  // case-sensitive.
  if (method != "POST") return 405;
  return bodySize == 0 ? 400 : 0;
}

void RefusedForward(unsigned status, const HttpRequestContext& request, HttpReply& reply,
                    ClientLogBudget& log) {
  reply.status = status;
  reply.contentType = kTextContentType;
  if (status == 405) {
    reply.customHeaders = "Allow:POST";
    reply.body = "only POST is passed on to the goods service\r\n";
  } else {
    reply.body = "an empty body is not passed on to the goods service\r\n";
  }
  // The method is the client's own text, so it is cut to 16 bytes as the URL is cut to its limit.
  std::string method = LoggedBody(request.method, request.method.size(), 16);
  log.Write(LogType::Normal, kWebHttpServerJfserverTag,
            method + " " + LoggedBody(request.url, request.url.size(), kLoggedUrlLimit) + " (" +
                std::to_string(request.body.size()) +
                " bytes) not passed on: " + std::to_string(status));
}

void AllowPageOrigin(const std::string& origin, HttpReply& reply) {
  if (origin.empty()) return;
  // Header lines are joined by CR LF with none at the end, so the separator is added only when
  // something precedes.
  if (!reply.customHeaders.empty()) reply.customHeaders += "\r\n";
  reply.customHeaders += "Access-Control-Allow-Origin:" + origin + "\r\nVary:Origin";
}

void PreflightReply(const std::string& origin, HttpReply& reply) {
  reply.status = 204;
  reply.contentType.clear();
  reply.body.clear();
  reply.customHeaders = std::string("Access-Control-Allow-Methods:POST\r\n") +
                        "Access-Control-Allow-Headers:" + kPreflightAllowHeaders + "\r\n" +
                        "Access-Control-Max-Age:" + std::to_string(kPreflightMaxAgeSeconds);
  // Must follow the assignment above, which would otherwise wipe the origin headers.
  AllowPageOrigin(origin, reply);
}

void ErrorReply(const std::exception& e, const std::string& body, HttpReply& reply) {
  reply.status = 504;
  reply.contentType = kTextContentType;
  // The body goes back whole, unlike in the log: "EJsonError: the body is not a JSON text", CR LF,
  // then the body.
  reply.body = ErrorKind(e) + ": " + e.what() + "\r\n" + body;
}

}  // namespace tavro
