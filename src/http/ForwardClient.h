// Forwarding of texts to the billing server's goods service: one POST to the goods host:58760
// /shangpin on a connection of its own, plain (command server) or with the body enciphered and the
// reply deciphered (page). Failures give an empty result. The forwards to the goods service
// (HttpForward…, AsyncHttpForward…) log a failure once per outage with its reason, and once more
// when forwarding works again (ForwardOutage). The single exchanges (ClientHttpSend…) log each
// failure as the station always has: "ClientHttpSend失败：<status>", or the error's message;
// nothing when the connection cannot be opened.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "http/ClientLogBudget.h"
#include "http/ForwardOutage.h"

namespace tavro {

class HttpClientSocket;

constexpr const char* kForwardPort = "58760";
constexpr const char* kForwardPath = "shangpin";
constexpr int32_t kForwardTimeoutMs = 30000;
constexpr const char* kForwardContentType = "text/plain; charset=UTF-8";
// A reply body longer than this is dropped as a failed exchange, without reading it further.
constexpr std::size_t kForwardReplyCap = 32 * 1024 * 1024;

// Bounds of one forwarding call, whatever the goods service does.
struct ForwardLimits {
  // The whole call, connecting included: a service that trickles its reply is cut off here.
  std::chrono::milliseconds deadline{kForwardTimeoutMs};
  std::size_t replyCap = kForwardReplyCap;
  // What the call logs goes through this budget when given: a local client can make the command
  // server forward as often as it likes.
  std::shared_ptr<ClientLogBudget> log{};
  // Failures are logged once per outage through this when given, each one otherwise.
  std::shared_ptr<ForwardOutage> outage{};
};

// The goods service and the key of enciphered bodies (SetConfig.ini con/jfserverip, keys.ini
// [keys] forward: see StationSettings); an empty host disables forwarding. Copies share `outage`,
// so the page's forwards and the command server's tell of one outage once.
struct ForwardTarget {
  std::string host;
  std::string key;
  std::shared_ptr<ForwardOutage> outage = std::make_shared<ForwardOutage>();
};

// Posts data to host:port/path and returns true when the service answered 200; result is then
// its reply body. connection, when given, is used and left open; otherwise the call opens a
// connection with timeout (milliseconds, also the send and receive time-out) and closes it.
// key is not used by the plain variant.
bool ClientHttpSend(const std::string& data, std::string& result, std::string& errorMsg,
                    const std::string& key, const std::string& host, const std::string& port,
                    const std::string& path, HttpClientSocket* connection, int32_t timeout);
// The same with the body enciphered (AES-128 with key, Base64 text) and the reply deciphered; the
// result keeps the zero bytes that filled the last block.
bool ClientHttpSendCipher(const std::string& data, std::string& result, std::string& errorMsg,
                          const std::string& key, const std::string& host, const std::string& port,
                          const std::string& path, HttpClientSocket* connection, int32_t timeout);

// Forwarding to the goods service; empty when its host is empty or on failure.
void HttpForward(const ForwardTarget& target, const std::string& data, std::string& result);
void HttpForwardCipher(const ForwardTarget& target, const std::string& data, std::string& result);

// What one exchange ended with, for callers that want more than true or false.
struct ForwardOutcome {
  bool ok = false;
  int status = 0;        // the service's status, 404/505 for a failed exchange, 0 if none
  std::string result;    // reply body (deciphered for the enciphered variant)
  std::string errorMsg;  // why the connection could not be opened, or the error raised
};

using ForwardDone = std::function<void(ForwardOutcome)>;

// The exchange without blocking: runs on `executor` and calls `done` there. Logs as the blocking
// calls do. Used by the command server, whose workers keep serving while a forward is pending.
void AsyncClientHttpSend(boost::asio::any_io_executor executor, bool cipher,
                         const std::string& data, const std::string& key, const std::string& host,
                         const std::string& port, const std::string& path, int32_t timeout,
                         ForwardDone done, ForwardLimits limits = {});
// HttpForward without blocking: `done` receives the result (empty on failure or with no host;
// then at once, without any attempt).
void AsyncHttpForward(boost::asio::any_io_executor executor, const ForwardTarget& target,
                      const std::string& data, std::function<void(std::string)> done,
                      ForwardLimits limits = {});
// HttpForwardCipher without blocking, the same way.
void AsyncHttpForwardCipher(boost::asio::any_io_executor executor, const ForwardTarget& target,
                            const std::string& data, std::function<void(std::string)> done);

}  // namespace tavro
