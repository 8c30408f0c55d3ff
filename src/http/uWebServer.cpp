/*
 * Runs the local web server and routes its requests by URL prefix. StationOptions turns the
 * settings into server options, the constructor starts the core with OnRequest as its handler, and
 * OnRequest either answers at once or leaves the reply to the forwarding callback. Requests run on
 * worker threads and read the members without a lock, so these are set before the core is created
 * and not changed afterwards.
 */
#include "http/uWebServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "base/ULogger.h"
#include "http/WebCommands.h"
#include "http/uHttpClient.h"

namespace tavro {

namespace {

constexpr int kMaxExtraWorkers = 256;

}  // namespace

int GetCPUCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

THttpServerOptions TWebHttpServer::StationOptions(const StationSettings& settings) {
  THttpServerOptions o;
  int32_t port = settings.webPort;
  o.bindAddress = settings.webBind;
  // Tested before the cast to 16 bits, which would silently turn 70000 into 4464.
  if (port < 0 || port > 65535) {
    WriteLog("web port " + std::to_string(port) + " is out of range, using 8001", ltError);
    port = 8001;
  }
  o.port = static_cast<uint16_t>(port);
  // One thread more than twice the processors, as the station always ran.
  o.threads = 1 + static_cast<unsigned>(std::min(2 * GetCPUCount(), kMaxExtraWorkers));
  o.guard = TRequestGuard::ForStation(o.bindAddress);
  return o;
}

TWebHttpServer::TWebHttpServer(int32_t aMainHanld, THttpServerOptions options, ForwardTarget goods,
                               const CashierAccount& account, TForwardLimits forward)
    : FMainHanld(aMainHanld), FGoods(std::move(goods)), FAccount(account), FForward(forward) {
  WriteLog("GetCPUCount :" + std::to_string(GetCPUCount()), ltNormal);
  // Built now because options is moved away in the next statement.
  std::string where = options.bindAddress + ":" + std::to_string(options.port);
  FServer = std::make_unique<THttpServerCore>(
      std::move(options),
      [this](THttpRequestContext& request, boost::asio::io_context& worker, THttpReplyFn reply) {
        OnRequest(request, worker, std::move(reply));
      });
  // One entry, also while a busy port is tried again.
  if (FServer->Retrying())
    WriteLog("cannot listen on " + where + ": " + FServer->ListenError() +
                 "; trying again every few seconds until it is free=TWebHttpServer.Create=",
             ltError);
  else if (!FServer->Listening())
    WriteLog(
        "cannot listen on " + where + ": " + FServer->ListenError() + "=TWebHttpServer.Create=",
        ltError);
}

TWebHttpServer::~TWebHttpServer() {
  // FServer is declared first and would be destroyed last, after FGoods, which its handler uses.
  // The explicit reset makes the core go first.
  FServer.reset();
}

void TWebHttpServer::OnRequest(THttpRequestContext& request, boost::asio::io_context& worker,
                               THttpReplyFn reply) {
  THttpReply r;
  try {
    if (StartsWithNoCase(request.url, "/ROOT")) {
      RootCommand(request.body, FAccount, r);
    } else if (StartsWithNoCase(request.url, "/JFSERVER")) {
      // The worker keeps serving while the goods service answers.
      AsyncHttpForward(
          worker.get_executor(), FGoods, request.body,
          [reply](std::string result) {
            THttpReply forwarded;
            forwarded.body = std::move(result);
            reply(std::move(forwarded));
          },
          FForward);
      // The callback owns the reply from here on; falling through would answer the request twice.
      return;
    } else {
      r.status = 504;
    }
  } catch (const std::exception& e) {
    // RootCommand may have filled part of r already; status, content type and body are
    // overwritten.
    ErrorReply(e, request.body, r);
  }
  reply(std::move(r));
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // limit changes only when the system accepted the raise, so the value returned is the one in
    // force. -1 stands both for an unreadable limit and for no limit at all.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

}  // namespace tavro
