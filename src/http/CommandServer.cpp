#include "http/CommandServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "base/LocalListener.h"
#include "base/Log.h"
#include "http/ForwardClient.h"
#include "http/WebCommands.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kWebHttpServerCreateTag = "TWebHttpServer.Create";

namespace {

// Caps the threads added to the first one: 8 processors give 1 + 16 = 17 threads, 200 give 1 + 256
// = 257.
constexpr int kMaxExtraWorkers = 256;

}  // namespace

int GetCPUCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell; at least 1 keeps the thread count derived from this
  // positive.
  return n > 0 ? static_cast<int>(n) : 1;
}

HttpServerOptions CommandServer::StationOptions(const StationSettings& settings) {
  HttpServerOptions o;
  int32_t port = settings.webPort;
  o.bindAddress = settings.webBind;
  if (port < 0 || port > 65535) {
    LogError(kNoTag, "web port " + std::to_string(port) + " is out of range, using 8001");
    port = 8001;
  }
  o.port = static_cast<uint16_t>(port);
  // One thread more than twice the processors, as the station always ran.
  o.threads = 1 + static_cast<unsigned>(std::min(2 * GetCPUCount(), kMaxExtraWorkers));
  o.guard = RequestGuard::ForStation(settings.pageOrigins, o.bindAddress);
  return o;
}

CommandServer::CommandServer(int32_t mainHandle, HttpServerOptions options, ForwardTarget goods,
                             const CashierAccount& account, ForwardLimits forward,
                             std::shared_ptr<ClientLogBudget> log)
    : log_(log ? std::move(log) : ClientLogBudget::Station()),
      mainHandle_(mainHandle),
      goods_(std::move(goods)),
      account_(account),
      forward_(std::move(forward)) {
  forward_.log = log_;
  LogInfo(kNoTag, "GetCPUCount :" + std::to_string(GetCPUCount()));
  status_.port = options.port;
  where_ = options.bindAddress + ":" + std::to_string(options.port);
  tries_ = options.listenTries;
  options.onListenChange = [this](ListenState state) { ListenChanged(state); };
  server_ = std::make_unique<HttpServerCore>(
      std::move(options),
      [this](HttpRequestContext& request, boost::asio::io_context& worker, HttpReplyFn reply) {
        OnRequest(request, worker, std::move(reply));
      });
  std::lock_guard lock(statusMutex_);
  // Read from the server under the lock: a change told meanwhile on a server thread is the same
  // state, and a later one waits for the lock.
  status_.state = server_->Listening() ? ListenState::kListening : server_->State();
  status_.retrying = server_->Retrying();
  if (server_->Listening()) {
    if (status_.port == 0) status_.port = server_->LocalEndpoint().port();
  } else {
    status_.error = server_->ListenError();
    if (status_.state == ListenState::kPortTaken) status_.holderUid = ListeningUid(status_.port);
    LogStatus(status_, true);
  }
}

CommandServer::~CommandServer() {
  // The server goes first, since its callbacks use this object's members. The summary is asked for
  // explicitly because the budget is shared and may outlive this server.
  server_.reset();
  log_->Summarize();
}

CommandServerStatus CommandServer::Status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

void CommandServer::OnStatusChange(StatusHandler handler) {
  // handlerMutex_ is taken before statusMutex_ (inside Status). ListenChanged lets go of
  // statusMutex_ before it takes handlerMutex_, so the two cannot deadlock.
  std::lock_guard calls(handlerMutex_);
  handler_ = std::move(handler);
  // The new handler hears the present status at once, so a change that came before it was set is
  // not missed.
  if (handler_) handler_(Status());
}

void CommandServer::ListenChanged(ListenState state) {
  CommandServerStatus now;
  {
    std::lock_guard lock(statusMutex_);
    status_.state = state;
    status_.retrying = false;
    if (state == ListenState::kListening) {
      status_.error.clear();
      status_.holderUid.reset();
    } else if (state == ListenState::kPortTaken) {
      status_.holderUid = ListeningUid(status_.port);
    }
    now = status_;
  }
  if (state != ListenState::kListening)
    LogStatus(now, false);
  else
    LogInfo(kWebHttpServerCreateTag, "listening on " + where_ + " now that it is free");
  std::lock_guard calls(handlerMutex_);
  if (handler_) handler_(Status());
}

// One entry when the port cannot be had at start, and one more if the tries are given up.
void CommandServer::LogStatus(const CommandServerStatus& status, bool atStart) const {
  std::string holder;
  if (status.holderUid) holder = " (held by uid " + std::to_string(*status.holderUid) + ")";
  if (!atStart && status.state == ListenState::kPortTaken) {
    LogError(kWebHttpServerCreateTag,
             where_ + holder + " still taken after " + std::to_string(tries_) +
                 " more tries; the command server stops trying, and local programs asking that "
                 "port get another program's answers");
  } else if (status.retrying) {
    LogError(kWebHttpServerCreateTag, "cannot listen on " + where_ + ": " + status.error + holder +
                                          "; trying again every few seconds");
  } else {
    LogError(kWebHttpServerCreateTag, "cannot listen on " + where_ + ": " + status.error + holder);
  }
}

void CommandServer::OnRequest(HttpRequestContext& request, boost::asio::io_context& worker,
                              HttpReplyFn reply) {
  HttpReply r;
  try {
    if (StartsWithNoCase(request.url, "/ROOT")) {
      RootCommand(request.body, account_, r, *log_);
    } else if (StartsWithNoCase(request.url, "/JFSERVER")) {
      // A browser asks before it sends a page's JSON body: the station answers, the goods service
      // never sees it.
      if (request.preflight && !request.origin.empty()) {
        PreflightReply(request.origin, r);
        reply(std::move(r));
        return;
      }
      // Zero lets the body go on to the goods service; any other value is passed on to make the
      // refusal.
      if (unsigned refused = ForwardRefusal(request.method, request.body.size())) {
        RefusedForward(refused, request, r, *log_);
        AllowPageOrigin(request.origin, r);
        reply(std::move(r));
        return;
      }
      // The worker keeps serving while the goods service answers.
      AsyncHttpForward(
          worker.get_executor(), goods_, request.body,
          [reply, origin = request.origin](std::string result) {
            // Runs when the forward has its result, so it works on its own copies of `reply` and
            // the origin and does not touch `request`.
            HttpReply forwarded;
            forwarded.body = std::move(result);
            AllowPageOrigin(origin, forwarded);
            reply(std::move(forwarded));
          },
          forward_);
      // Leaves without reaching the last line, which would answer the same request a second time.
      return;
    } else {
      r.status = 504;
    }
  } catch (const std::exception& e) {
    // Fills the reply that is sent below, so a command that throws still gets its caller an
    // answer.
    ErrorReply(e, request.body, r);
  }
  reply(std::move(r));
}

// Raises the soft limit to the hard one, which needs no privilege, and returns the soft limit then
// in force: 1024 with a hard limit of 4096 gives 4096, or 1024 if the change is refused. -1 means
// either that the limit could not be read or that there is none.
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
