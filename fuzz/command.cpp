// The /root/ command step of the local command server: any bytes as the request body, in UTF-8 or
// the code page. Every body gets an answer: 200 with a JSON body (or none, for command 2), or the
// error reply that quotes the body back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Json.h"
#include "base/Logger.h"
#include "http/WebCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro;
  static const bool once = [] {
    auto logger = std::make_shared<Logger>("/tmp/tavro-fuzz-log-" + std::to_string(getpid()) + "/");
    logger->SetFilters(0);  // formatting still runs; nothing reaches the disk
    ResetGlobalLogger(logger);
    return true;
  }();
  (void)once;
  std::string body(reinterpret_cast<const char*>(data), size);
  // The account answered by command 1 comes from the login; let the input choose it too.
  CashierAccount account;
  account.Set(size > 0 && data[0] & 1 ? body.substr(0, 16) : std::string());
  HttpReply reply;
  static ClientLogBudget log;
  try {
    RootCommand(body, account, reply, log);
  } catch (const JsonError& e) {
    ErrorReply(e, body, reply);
    if (reply.status != 504 || reply.body.find(body) == std::string::npos) __builtin_trap();
    return 0;
  }
  if (reply.status != 200 || reply.contentType != kJsonContentType) __builtin_trap();
  if (!reply.body.empty() && !JsonParseObject(reply.body)) __builtin_trap();
  return 0;
}
