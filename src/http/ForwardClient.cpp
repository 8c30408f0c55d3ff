#include "http/ForwardClient.h"

#include <boost/asio/io_context.hpp>

#include "base/Aes.h"
#include "base/Logger.h"
#include "http/HttpClientConnection.h"

namespace tavro {

namespace net = boost::asio;

namespace {

void Log(ClientLogBudget* budget, const std::string& text) {
  if (budget)
    budget->Write(text, ltError);
  else
    WriteLog(text, ltError);
}

// Turns the service's answer into the outcome; logs a status other than 200. A reply that does
// not decipher throws (the caller logs the cipher's message).
void Conclude(bool cipher, const std::string& key, int status, const std::string& body,
              ForwardOutcome& out, ClientLogBudget* budget = nullptr) {
  out.status = status;
  if (status != 200) {
    Log(budget, "ClientHttpSend失败：" + std::to_string(status));
    return;
  }
  out.result = cipher ? AesDecodeStr(body, key, AesKeySize::aks128, true) : body;
  out.ok = true;
}

void Failed(ForwardOutcome& out, const char* message, ClientLogBudget* budget = nullptr) {
  out.ok = false;
  out.result.clear();
  out.errorMsg = message;
  Log(budget, out.errorMsg);
}

bool SendBlocking(bool cipher, const std::string& data, std::string& result, std::string& errorMsg,
                  const std::string& key, const std::string& host, const std::string& port,
                  const std::string& path, HttpClientSocket* connection, int32_t timeout) {
  result.clear();
  errorMsg.clear();
  ForwardOutcome out;
  try {
    if (connection != nullptr) {
      std::string body = cipher ? AesEncodeStr(data, key, AesKeySize::aks128, true) : data;
      int status = connection->Post(path, body, kForwardContentType);
      Conclude(cipher, key, status, connection->Body(), out);
    } else {
      net::io_context ioc;
      AsyncClientHttpSend(ioc.get_executor(), cipher, data, key, host, port, path, timeout,
                          [&out](ForwardOutcome r) { out = std::move(r); });
      ioc.run();
    }
  } catch (const std::exception& e) {
    Failed(out, e.what());
  }
  if (out.ok) result = std::move(out.result);
  errorMsg = std::move(out.errorMsg);
  return out.ok;
}

// The forwarding exchange without blocking; the key is only read for the enciphered variant.
void AsyncForward(net::any_io_executor executor, const ForwardTarget& target, bool cipher,
                  const std::string& data, std::function<void(std::string)> done,
                  ForwardLimits limits = {}) {
  const std::string& host = target.host;
  if (host.empty()) {
    net::post(executor, [done = std::move(done)] { done({}); });
    return;
  }
  AsyncClientHttpSend(
      executor, cipher, data, cipher ? target.key : std::string(), host, kForwardPort, kForwardPath,
      kForwardTimeoutMs,
      [done = std::move(done)](ForwardOutcome out) {
        done(out.ok ? std::move(out.result) : std::string());
      },
      limits);
}

}  // namespace

void AsyncClientHttpSend(net::any_io_executor executor, bool cipher, const std::string& data,
                         const std::string& key, const std::string& host, const std::string& port,
                         const std::string& path, int32_t timeout, ForwardDone done,
                         ForwardLimits limits) {
  std::string body;
  try {
    body = cipher ? AesEncodeStr(data, key, AesKeySize::aks128, true) : data;
  } catch (const std::exception& e) {
    ForwardOutcome out;
    Failed(out, e.what(), limits.log.get());
    net::post(executor, [done, out] { done(out); });
    return;
  }
  auto conn = std::make_shared<HttpClientConnection>(executor, timeout, limits.replyCap);
  conn->SetDeadline(std::chrono::steady_clock::now() + limits.deadline);
  // The handlers hold the connection only through its pending operations, so a context that is
  // stopped and destroyed mid-exchange frees everything.
  HttpClientConnection* c = conn.get();
  conn->AsyncOpen(host, port,
                  [c, cipher, key, path, body = std::move(body), done = std::move(done),
                   log = std::move(limits.log)](std::string error) mutable {
                    if (!error.empty()) {
                      // A connection that cannot be opened is not logged.
                      ForwardOutcome out;
                      out.errorMsg = std::move(error);
                      return done(std::move(out));
                    }
                    c->AsyncPost(
                        path, std::move(body), kForwardContentType,
                        [c, cipher, key, done = std::move(done), log = std::move(log)](int status) {
                          ForwardOutcome out;
                          try {
                            Conclude(cipher, key, status, c->Body(), out, log.get());
                          } catch (const std::exception& e) {
                            Failed(out, e.what(), log.get());
                          }
                          c->Close();
                          done(std::move(out));
                        });
                  });
}

bool ClientHttpSend(const std::string& data, std::string& result, std::string& errorMsg,
                    const std::string& key, const std::string& host, const std::string& port,
                    const std::string& path, HttpClientSocket* connection, int32_t timeout) {
  return SendBlocking(false, data, result, errorMsg, key, host, port, path, connection, timeout);
}

bool ClientHttpSendCipher(const std::string& data, std::string& result, std::string& errorMsg,
                          const std::string& key, const std::string& host, const std::string& port,
                          const std::string& path, HttpClientSocket* connection, int32_t timeout) {
  return SendBlocking(true, data, result, errorMsg, key, host, port, path, connection, timeout);
}

void HttpForward(const ForwardTarget& target, const std::string& data, std::string& result) {
  result.clear();
  if (target.host.empty()) return;
  std::string error;
  // The plain variant does not use the key.
  if (!ClientHttpSend(data, result, error, {}, target.host, kForwardPort, kForwardPath, nullptr,
                      kForwardTimeoutMs))
    result.clear();
}

void HttpForwardCipher(const ForwardTarget& target, const std::string& data, std::string& result) {
  result.clear();
  if (target.host.empty()) return;
  std::string error;
  if (!ClientHttpSendCipher(data, result, error, target.key, target.host, kForwardPort,
                            kForwardPath, nullptr, kForwardTimeoutMs))
    result.clear();
}

void AsyncHttpForward(net::any_io_executor executor, const ForwardTarget& target,
                      const std::string& data, std::function<void(std::string)> done,
                      ForwardLimits limits) {
  AsyncForward(std::move(executor), target, false, data, std::move(done), limits);
}

void AsyncHttpForwardCipher(net::any_io_executor executor, const ForwardTarget& target,
                            const std::string& data, std::function<void(std::string)> done) {
  AsyncForward(std::move(executor), target, true, data, std::move(done));
}

}  // namespace tavro
