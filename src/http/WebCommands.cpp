#include "http/WebCommands.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/Globals.h"
#include "app/ULogger.h"
#include "base/Json.h"
#include "base/Narrow.h"

namespace tavro {

namespace {

constexpr int kCmdAccount = 1;
constexpr int kCmdReserved = 2;
constexpr const char* kNoAccountReply = "{\"Result\":-1}";
// Kept in UTF-8, unescaped.
constexpr const char* kUnknownCommandReply = "{\"Result\":-1,\"aInfo\":\"没有此命令\"}";

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // ASCII letters only: URLs are compared byte for byte otherwise, whatever the locale.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

std::string ErrorKind(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

void RootCommand(const std::string& body, THttpReply& reply) {
  // Local programs send UTF-8; older ones may still send the code page.
  std::string converted;
  const std::string& text = IsValidUtf8(body) ? body : (converted = NarrowToUtf8(body));
  WriteLog(text, ltNormal);
  auto json = JsonParse(text);
  reply.contentType = kJsonContentType;
  reply.customHeaders = kAllowOriginHeader;
  if (!json) throw EJsonError("the body is not a JSON text");
  reply.status = 200;
  switch (JsonInt(*json, "Cmd")) {
    case kCmdAccount: {
      // Fixed members, so the compact JSON is written directly; only the account needs escaping.
      std::string account = LoginAccount();
      reply.body = account.empty()
                       ? kNoAccountReply
                       : "{\"wbacc\":\"" + JsonAsciiEscape(account) + "\",\"Result\":1}";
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

void ErrorReply(const std::exception& e, const std::string& body, THttpReply& reply) {
  reply.status = 504;
  reply.contentType = kTextContentType;
  reply.body = ErrorKind(e) + ": " + e.what() + "\r\n" + body;
}

}  // namespace tavro
