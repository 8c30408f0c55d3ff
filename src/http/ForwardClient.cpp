#include "http/ForwardClient.h"

#include <boost/asio/io_context.hpp>

#include "base/Aes.h"
#include "base/Log.h"
#include "http/AsioNames.h"
#include "http/HttpClientConnection.h"

namespace tavro {

namespace {

// Turns the service's answer into the outcome; logs a status other than 200. A reply that does
// not decipher throws (the caller logs the cipher's message).
void Conclude(bool cipher, const std::string& key, int status, const std::string& body,
              ForwardOutcome& out, ClientLogBudget* budget = nullptr, bool logStatus = true) {
  out.status = status;
  if (status != 200) {
    if (logStatus)
      ClientLogBudget::WriteThrough(budget, LogType::Error, kNoTag,
                                    "ClientHttpSend失败：" + std::to_string(status));
    return;
  }
  out.result = cipher ? AesDecodeStr(body, key, AesKeySize::aks128, true) : body;
  out.ok = true;
}

void Failed(ForwardOutcome& out, const char* message, ClientLogBudget* budget = nullptr) {
  out.ok = false;
  out.result.clear();
  out.errorMsg = message;
  ClientLogBudget::WriteThrough(budget, LogType::Error, kNoTag, out.errorMsg);
}

bool SendBlocking(bool cipher, const std::string& data, std::string& result, std::string& errorMsg,
                  const std::string& key, const std::string& host, const std::string& port,
                  const std::string& path, HttpClientSocket* connection, int32_t timeout) {
  result.clear();
  errorMsg.clear();
  ForwardOutcome out;
  try {
    // An open connection is used as it is: host, port and timeout are not read. A cipher error
    // here throws into the catch below, whereas AsyncClientHttpSend puts its own into the outcome
    // and logs it, so neither is logged twice.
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
  // Empty for a status other than 200: Conclude reports that by its log entry, not by a message.
  errorMsg = std::move(out.errorMsg);
  return out.ok;
}

// The forwarding exchange without blocking; the key is only read for the enciphered variant.
void AsyncForward(net::any_io_executor executor, const ForwardTarget& target, bool cipher,
                  const std::string& data, std::function<void(std::string)> done,
                  ForwardLimits limits = {}) {
  const std::string& host = target.host;
  if (host.empty()) {
    // Posted, so that done runs on the executor like a real answer and not inside this call.
    net::post(executor, [done = std::move(done)] { done({}); });
    return;
  }
  // An outage given by the caller wins over the target's.
  if (!limits.outage) limits.outage = target.outage;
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
  const std::string where = host + ":" + port;
  // One failure: told to the outage when there is one; else the error's message, as always.
  auto fail = [where, limits](ForwardOutcome& out, const std::string& reason, bool logAlone) {
    out.ok = false;
    out.result.clear();
    if (limits.outage)
      limits.outage->Failed(where, reason, limits.log.get());
    else if (logAlone)
      ClientLogBudget::WriteThrough(limits.log.get(), LogType::Error, kNoTag, out.errorMsg);
  };
  std::string body;
  try {
    body = cipher ? AesEncodeStr(data, key, AesKeySize::aks128, true) : data;
  } catch (const std::exception& e) {
    ForwardOutcome out;
    out.errorMsg = e.what();
    fail(out, out.errorMsg, true);
    net::post(executor, [done, out] { done(out); });
    return;
  }
  auto conn = std::make_shared<HttpClientConnection>(executor, timeout, limits.replyCap);
  conn->SetDeadline(std::chrono::steady_clock::now() + limits.deadline);
  // The handlers hold the connection only through its pending operations, so a context that is
  // stopped and destroyed mid-exchange frees everything.
  HttpClientConnection* c = conn.get();
  conn->AsyncOpen(host, port,
                  [c, cipher, key, path, body = std::move(body), done = std::move(done), fail,
                   where, limits](std::string error) mutable {
                    if (!error.empty()) {
                      // Each connection that cannot be opened is not logged; an outage is.
                      ForwardOutcome out;
                      out.errorMsg = std::move(error);
                      fail(out, "cannot connect: " + out.errorMsg, false);
                      return done(std::move(out));
                    }
                    c->AsyncPost(
                        path, std::move(body), kForwardContentType,
                        [c, cipher, key, done = std::move(done), fail, where,
                         limits = std::move(limits)](int status) {
                          ForwardOutcome out;
                          try {
                            Conclude(cipher, key, status, c->Body(), out,
                                     limits.outage ? nullptr : limits.log.get(), !limits.outage);
                            if (!out.ok) {
                              std::string reason = std::to_string(status);
                              reason += c->Failure().empty() ? " from the service"
                                                             : " (" + c->Failure() + ")";
                              fail(out, reason, false);
                            } else if (limits.outage) {
                              limits.outage->Worked(where, limits.log.get());
                            }
                          } catch (const std::exception& e) {
                            out.errorMsg = e.what();
                            fail(out, "the reply does not decipher: " + out.errorMsg, true);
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

namespace {

void ForwardBlocking(const ForwardTarget& target, bool cipher, const std::string& data,
                     std::string& result) {
  result.clear();
  if (target.host.empty()) return;
  net::io_context ioc;
  AsyncForward(ioc.get_executor(), target, cipher, data,
               [&result](std::string r) { result = std::move(r); });
  // run() returns when the exchange has no work left, and by then the callback has filled result;
  // the reference it captured stays valid throughout.
  ioc.run();
}

}  // namespace

void HttpForward(const ForwardTarget& target, const std::string& data, std::string& result) {
  ForwardBlocking(target, false, data, result);
}

void HttpForwardCipher(const ForwardTarget& target, const std::string& data, std::string& result) {
  ForwardBlocking(target, true, data, result);
}

void AsyncHttpForward(net::any_io_executor executor, const ForwardTarget& target,
                      const std::string& data, std::function<void(std::string)> done,
                      ForwardLimits limits) {
  AsyncForward(std::move(executor), target, false, data, std::move(done), limits);
}

void AsyncHttpForwardCipher(net::any_io_executor executor, const ForwardTarget& target,
                            const std::string& data, std::function<void(std::string)> done) {
  // No limits are passed, so the defaults hold: 30 s deadline, 32 MiB reply cap, the target's
  // outage and no log budget.
  AsyncForward(std::move(executor), target, true, data, std::move(done));
}

}  // namespace tavro
