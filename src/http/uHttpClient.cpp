/*
 * Posts a body to an HTTP service, plain or AES-enciphered, and hands back the deciphered answer,
 * either blocking or through a callback. The blocking calls without a caller's connection run
 * AsyncClientHttpSend on an io_context of their own, so both styles share one exchange. Conclude
 * and Failed record how it went in a TForwardOutcome. The forward functions on top take host and
 * key from a ForwardTarget and reduce that outcome to a string, which is empty after any failure.
 */
#include "http/uHttpClient.h"

#include <boost/asio/io_context.hpp>

#include "base/AES.h"
#include "base/ULogger.h"
#include "http/HttpClientConnection.h"

namespace tavro {

namespace net = boost::asio;

namespace {

// Turns the service's answer into the outcome; logs a status other than 200. A reply that does
// not decipher throws (the caller logs the cipher's message).
void Conclude(bool cipher, const std::string& key, int status, const std::string& body,
              TForwardOutcome& out) {
  out.status = status;
  // Any other status, 204 included, counts as failure. Only status is recorded then; result, ok
  // and errorMsg keep the values out came with, so no error text is added.
  if (status != 200) {
    WriteLog("ClientHttpSend失败：" + std::to_string(status), ltError);
    return;
  }
  // Deciphering can throw, so ok is set only after it.
  out.result = cipher ? AesDecodeStr(body, key, TAesKeySize::aks128, true) : body;
  out.ok = true;
}

// Leaves status alone: a 200 reply that does not decipher ends with ok false, the cipher's message
// and status still 200.
void Failed(TForwardOutcome& out, const char* message) {
  out.ok = false;
  out.result.clear();
  out.errorMsg = message;
  WriteLog(message, ltError);
}

bool SendBlocking(bool cipher, const std::string& aData, std::string& aResult,
                  std::string& aErrorMsg, const std::string& aKey, const std::string& aHost,
                  const std::string& aPort, const std::string& aPath,
                  THttpClientSocket* aConnection, int32_t aTimeout) {
  // Cleared before aData is read, so aData must not be the same string as aResult. Whatever fails
  // later, the caller finds no old answer in it.
  aResult.clear();
  aErrorMsg.clear();
  TForwardOutcome out;
  try {
    // A connection passed in is used as it stands: aHost, aPort and aTimeout play no part, and it
    // is not closed here, so the caller can go on using it.
    if (aConnection != nullptr) {
      std::string body = cipher ? AesEncodeStr(aData, aKey, TAesKeySize::aks128, true) : aData;
      int status = aConnection->Post(aPath, body, kForwardContentType);
      Conclude(cipher, aKey, status, aConnection->Body(), out);
    } else {
      net::io_context ioc;
      // run() works the exchange off on the calling thread and returns when nothing is pending, so
      // the callback has filled out before it is read below. out is declared before ioc and
      // outlives it, which keeps the captured reference valid.
      AsyncClientHttpSend(ioc.get_executor(), cipher, aData, aKey, aHost, aPort, aPath, aTimeout,
                          [&out](TForwardOutcome r) { out = std::move(r); });
      ioc.run();
    }
  } catch (const std::exception& e) {
    Failed(out, e.what());
  }
  // aResult is filled only on success.
  if (out.ok) aResult = std::move(out.result);
  aErrorMsg = std::move(out.errorMsg);
  return out.ok;
}

// The forwarding exchange without blocking; the key is only read for the enciphered variant.
void AsyncForward(net::any_io_executor executor, const ForwardTarget& target, bool cipher,
                  const std::string& aData, std::function<void(std::string)> done,
                  TForwardLimits limits = {}) {
  const std::string& host = target.host;
  if (host.empty()) {
    // Posted, not called directly, so done never runs inside this call, and the caller meets the
    // same order of events as with a real exchange.
    net::post(executor, [done = std::move(done)] { done({}); });
    return;
  }
  AsyncClientHttpSend(
      executor, cipher, aData, cipher ? target.key : std::string(), host, kForwardPort,
      kForwardPath, kForwardTimeoutMs,
      [done = std::move(done)](TForwardOutcome out) {
        // The caller cannot tell a failure from an empty answer.
        done(out.ok ? std::move(out.result) : std::string());
      },
      limits);
}

}  // namespace

void AsyncClientHttpSend(net::any_io_executor executor, bool cipher, const std::string& aData,
                         const std::string& aKey, const std::string& aHost,
                         const std::string& aPort, const std::string& aPath, int32_t aTimeout,
                         ForwardDone done, TForwardLimits limits) {
  std::string body;
  try {
    // Enciphering comes before the connection is made, so a key the cipher rejects costs no
    // network traffic. That error too reaches done through a post.
    body = cipher ? AesEncodeStr(aData, aKey, TAesKeySize::aks128, true) : aData;
  } catch (const std::exception& e) {
    TForwardOutcome out;
    Failed(out, e.what());
    net::post(executor, [done, out] { done(out); });
    return;
  }
  auto conn = std::make_shared<THttpClientConnection>(executor, aTimeout, limits.replyCap);
  conn->SetDeadline(std::chrono::steady_clock::now() + limits.deadline);
  // The handlers hold the connection only through its pending operations, so a context that is
  // stopped and destroyed mid-exchange frees everything.
  THttpClientConnection* c = conn.get();
  // aKey, aPath and the body are captured by value because the caller's strings may be gone when
  // the handler runs. Body and done are moved onwards from inside it, so the handler can serve
  // only once.
  conn->AsyncOpen(aHost, aPort,
                  [c, cipher, aKey, aPath, body = std::move(body),
                   done = std::move(done)](std::string error) mutable {
                    if (!error.empty()) {
                      // A connection that cannot be opened is not logged.
                      TForwardOutcome out;
                      out.errorMsg = std::move(error);
                      return done(std::move(out));
                    }
                    c->AsyncPost(aPath, std::move(body), kForwardContentType,
                                 [c, cipher, aKey, done = std::move(done)](int status) {
                                   TForwardOutcome out;
                                   try {
                                     // An exception must not leave this handler, or done would
                                     // never be called and the request would stay unanswered.
                                     // Body() is read before the connection is closed.
                                     Conclude(cipher, aKey, status, c->Body(), out);
                                   } catch (const std::exception& e) {
                                     Failed(out, e.what());
                                   }
                                   c->Close();
                                   done(std::move(out));
                                 });
                  });
}

bool ClientHttpSend(const std::string& aData, std::string& aResult, std::string& aErrorMsg,
                    const std::string& aKey, const std::string& aHost, const std::string& aPort,
                    const std::string& aPath, THttpClientSocket* aConnection, int32_t aTimeout) {
  // With false, aKey has no effect on what is sent or returned.
  return SendBlocking(false, aData, aResult, aErrorMsg, aKey, aHost, aPort, aPath, aConnection,
                      aTimeout);
}

bool ClientHttpSendCipher(const std::string& aData, std::string& aResult, std::string& aErrorMsg,
                          const std::string& aKey, const std::string& aHost,
                          const std::string& aPort, const std::string& aPath,
                          THttpClientSocket* aConnection, int32_t aTimeout) {
  return SendBlocking(true, aData, aResult, aErrorMsg, aKey, aHost, aPort, aPath, aConnection,
                      aTimeout);
}

void HttpForward(const ForwardTarget& target, const std::string& aData, std::string& aResult) {
  // Cleared before the host test, so that without a configured host the caller gets an empty
  // answer, not its old text.
  aResult.clear();
  if (target.host.empty()) return;
  std::string error;
  // The plain variant does not use the key.
  if (!ClientHttpSend(aData, aResult, error, {}, target.host, kForwardPort, kForwardPath, nullptr,
                      kForwardTimeoutMs))
    aResult.clear();
}

void HttpForwardCipher(const ForwardTarget& target, const std::string& aData,
                       std::string& aResult) {
  aResult.clear();
  if (target.host.empty()) return;
  std::string error;
  if (!ClientHttpSendCipher(aData, aResult, error, target.key, target.host, kForwardPort,
                            kForwardPath, nullptr, kForwardTimeoutMs))
    aResult.clear();
}

void AsyncHttpForward(net::any_io_executor executor, const ForwardTarget& target,
                      const std::string& aData, std::function<void(std::string)> done,
                      TForwardLimits limits) {
  AsyncForward(std::move(executor), target, false, aData, std::move(done), limits);
}

void AsyncHttpForwardCipher(net::any_io_executor executor, const ForwardTarget& target,
                            const std::string& aData, std::function<void(std::string)> done) {
  // Takes no limits from its caller; AsyncForward's default ones apply.
  AsyncForward(std::move(executor), target, true, aData, std::move(done));
}

}  // namespace tavro
