#include "http/CommandServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "base/Logger.h"
#include "http/ForwardClient.h"
#include "http/WebCommands.h"

namespace tavro {

namespace {

constexpr int kMaxExtraWorkers = 256;

}  // namespace

int GetCPUCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

HttpServerOptions CommandServer::StationOptions(const StationSettings& settings) {
  HttpServerOptions o;
  int32_t port = settings.webPort;
  o.bindAddress = settings.webBind;
  if (port < 0 || port > 65535) {
    WriteLog("web port " + std::to_string(port) + " is out of range, using 8001", ltError);
    port = 8001;
  }
  o.port = static_cast<uint16_t>(port);
  // One thread more than twice the processors, as the station always ran.
  o.threads = 1 + static_cast<unsigned>(std::min(2 * GetCPUCount(), kMaxExtraWorkers));
  o.guard = RequestGuard::ForStation(settings.pageOrigins, o.bindAddress);
  return o;
}

CommandServer::CommandServer(int32_t mainHandle, HttpServerOptions options, ForwardTarget goods,
                             const CashierAccount& account, ForwardLimits forward)
    : mainHandle_(mainHandle), goods_(std::move(goods)), account_(account), forward_(forward) {
  WriteLog("GetCPUCount :" + std::to_string(GetCPUCount()), ltNormal);
  std::string where = options.bindAddress + ":" + std::to_string(options.port);
  server_ = std::make_unique<HttpServerCore>(
      std::move(options),
      [this](HttpRequestContext& request, boost::asio::io_context& worker, HttpReplyFn reply) {
        OnRequest(request, worker, std::move(reply));
      });
  // One entry, also while a busy port is tried again.
  if (server_->Retrying())
    WriteLog("cannot listen on " + where + ": " + server_->ListenError() +
                 "; trying again every few seconds until it is free=TWebHttpServer.Create=",
             ltError);
  else if (!server_->Listening())
    WriteLog(
        "cannot listen on " + where + ": " + server_->ListenError() + "=TWebHttpServer.Create=",
        ltError);
}

CommandServer::~CommandServer() {
  server_.reset();
}

void CommandServer::OnRequest(HttpRequestContext& request, boost::asio::io_context& worker,
                              HttpReplyFn reply) {
  HttpReply r;
  try {
    if (StartsWithNoCase(request.url, "/ROOT")) {
      RootCommand(request.body, account_, r);
    } else if (StartsWithNoCase(request.url, "/JFSERVER")) {
      // The worker keeps serving while the goods service answers.
      AsyncHttpForward(
          worker.get_executor(), goods_, request.body,
          [reply](std::string result) {
            HttpReply forwarded;
            forwarded.body = std::move(result);
            reply(std::move(forwarded));
          },
          forward_);
      return;
    } else {
      r.status = 504;
    }
  } catch (const std::exception& e) {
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
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

}  // namespace tavro
