// The station's local command server: POST /root/ with {"Cmd":1} asks who is logged in; requests
// under /jfserver/ are passed on to the goods service. Listens on the loopback address unless
// SetConfig.ini [web] bind names another; the port is [web] port (default 8001): the station hands
// both in (StationOptions). Serves requests addressed to a loopback name (or, when bound wider, to
// the machine's own names) and, from browsers, only those of the café's pages.
//
// Text from local clients that it logs (bodies, URLs, failed forwards) stays within a daily
// budget (ClientLogBudget). Only POSTs with a body go on to the goods service.
//
// Owned by the station, created and destroyed on the main thread; requests run on its workers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/StationSettings.h"
#include "http/CashierAccount.h"
#include "http/ClientLogBudget.h"
#include "http/ForwardClient.h"
#include "http/HttpServerCore.h"

namespace tavro {

// Where the command server stands with its port, for the station to show (the tray).
//
// kPortTaken means another program listens on the port: local programs that ask the port talk
// to that program, not to the station, and get whatever it answers. The station cannot prevent
// it; the owner must end that program (holderUid names its account when the kernel tells) or give
// the station another port. While `retrying`, the station tries the port again every few seconds
// (kListenTries times, about a minute); then it stops trying until the server is started again
// (new settings or a restart of the station).
struct CommandServerStatus {
  ListenState state = ListenState::kListening;
  uint16_t port = 0;  // the port configured (the one listened on when it was 0)
  bool retrying = false;
  std::optional<uid_t> holderUid;  // kPortTaken: the account of the program listening there
  std::string error;               // why it cannot listen; empty when listening
};

class CommandServer {
 public:
  // Serves with `options` (the station's: StationOptions); /jfserver/ goes to `goods`, the account
  // query answers `account`, which must outlive the server. Logged client text counts against
  // `log` (the station's daily budget when null).
  CommandServer(int32_t mainHandle, HttpServerOptions options, ForwardTarget goods,
                const CashierAccount& account, ForwardLimits forward = {},
                std::shared_ptr<ClientLogBudget> log = nullptr);
  // Also logs what the budget left out, if anything.
  virtual ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  HttpServerCore& Server() { return *server_; }
  int32_t MainHandle() const { return mainHandle_; }

  // The status now; any thread.
  CommandServerStatus Status() const;
  // The status is told to `handler` at once, on the calling thread, and then at each change, on a
  // server thread: post to the main thread from there. Calls never overlap, and the last one
  // carries the latest status. The handler may call Status() but not OnStatusChange(); it is no
  // longer called once the server is destroyed. An empty handler stops the calls.
  using StatusHandler = std::function<void(const CommandServerStatus&)>;
  void OnStatusChange(StatusHandler handler);

  // The station's options: the settings' port and bind address, 1 + 2 × the processor count
  // worker threads; the café's page origins are read here, once.
  static HttpServerOptions StationOptions(const StationSettings& settings);

 private:
  void OnRequest(HttpRequestContext& request, boost::asio::io_context& worker, HttpReplyFn reply);
  // On a server thread: the port was taken at last, or given up.
  void ListenChanged(ListenState state);
  void LogStatus(const CommandServerStatus& status, bool atStart) const;

  std::shared_ptr<ClientLogBudget> log_;
  std::string where_;  // address and port, for the log
  unsigned tries_ = 0;
  mutable std::mutex statusMutex_;
  CommandServerStatus status_;  // under statusMutex_
  std::mutex handlerMutex_;     // held while the handler runs
  StatusHandler handler_;       // under handlerMutex_
  std::unique_ptr<HttpServerCore> server_;
  int32_t mainHandle_;
  ForwardTarget goods_;
  const CashierAccount& account_;
  ForwardLimits forward_;
};

// Number of processors the system reports.
int GetCPUCount();

// Raises the soft RLIMIT_NOFILE to the hard one, so that the station's own work never runs short
// of descriptors. The station has no select() loop, which the raise could break. Returns the soft
// limit in force afterwards.
long RaiseDescriptorLimit();

}  // namespace tavro
