// What the command server answers under /root/: a JSON body whose "Cmd" selects the command.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/CashierAccount.h"
#include "http/ClientLogBudget.h"
#include "http/HttpServerCore.h"

namespace tavro {

constexpr const char* kJsonContentType = "application/json; charset=UTF-8";
constexpr const char* kTextContentType = "text/plain; charset=UTF-8";
constexpr const char* kAllowOriginHeader = "Access-Control-Allow-Origin:*";

// A /root/ body that is not a JSON text.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A /root/ body is logged up to this many bytes; the log keeps entries in memory until written.
constexpr std::size_t kLoggedBodyLimit = 4096;

// A URL is logged up to this many bytes.
constexpr std::size_t kLoggedUrlLimit = 256;

// The text logged for a body: whole when short, else its first `limit` bytes (not cutting a UTF-8
// character) and "…(N bytes)" with the body's size.
std::string LoggedBody(std::string_view text, std::size_t size,
                       std::size_t limit = kLoggedBodyLimit);

// The command step: logs the body (cut, see LoggedBody) within `log`'s budget, sets the JSON
// content type and the Access-Control-Allow-Origin header, then answers command 1 (account query:
// `account`), 2 (reserved: 200, no body) or any other (unknown command). Throws JsonError for a
// body that is not JSON; the headers set stay.
void RootCommand(const std::string& body, const CashierAccount& account, HttpReply& reply,
                 ClientLogBudget& log);

// Only a POST with a body is passed on to the goods service: a page's <img> or <script> makes a
// GET, which must not become a request to the goods service. 0 when `method` and the body's size
// may be forwarded; else the status to answer with here: 405 (with Allow: POST) for any other
// method, 400 for an empty POST.
unsigned ForwardRefusal(std::string_view method, std::size_t bodySize);
// The local answer to a /jfserver/ request that is not passed on, and its log entry within the
// budget.
void RefusedForward(unsigned status, const HttpRequestContext& request, HttpReply& reply,
                    ClientLogBudget& log);

// How long a browser may keep the station's answer to a preflight before asking again.
constexpr int kPreflightMaxAgeSeconds = 600;
// The one request header a page needs to set on a request to the goods service: the body's type
// (a JSON body makes the browser ask first).
constexpr const char* kPreflightAllowHeaders = "Content-Type";

// For a /jfserver/ request from one of the café's pages (`origin` as the browser sent it; the
// server lets no other origin through), lets the page read the reply: Access-Control-Allow-Origin
// with that origin and Vary: Origin. Nothing for a request without an Origin (local programs).
void AllowPageOrigin(const std::string& origin, HttpReply& reply);
// The station's own answer to a browser's preflight for /jfserver/ from one of the café's pages:
// 204 with the origin, POST as the one method and kPreflightAllowHeaders. Never forwarded.
void PreflightReply(const std::string& origin, HttpReply& reply);

// The error reply: 504, text/plain, the error's kind, ": ", its message, CR LF and the request
// body as received. Custom headers already set stay.
void ErrorReply(const std::exception& e, const std::string& body, HttpReply& reply);

// The name a 504 reply gives an exception: "EJsonError" for a body that is not JSON, otherwise its
// class name without namespaces ("bad_alloc").
std::string ErrorKind(const std::exception& e);

bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace tavro
