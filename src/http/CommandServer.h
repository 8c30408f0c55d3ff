// The station's local command server: POST /root/ with {"Cmd":1} asks who is logged in; requests
// under /jfserver/ are passed on to the goods service. Listens on the loopback address unless
// SetConfig.ini [web] bind names another; the port is [web] port (default 8001): the station hands
// both in (StationOptions). Serves requests addressed to a loopback name (or, when bound wider, to
// the machine's own names) and, from browsers, only those of the café's pages.
//
// Owned by the station, created and destroyed on the main thread; requests run on its workers.
#pragma once

#include <cstdint>
#include <memory>

#include "base/StationSettings.h"
#include "http/CashierAccount.h"
#include "http/ForwardClient.h"
#include "http/HttpServerCore.h"

namespace tavro {

class CommandServer {
 public:
  // Serves with `options` (the station's: StationOptions); /jfserver/ goes to `goods`, the account
  // query answers `account`, which must outlive the server.
  CommandServer(int32_t mainHandle, HttpServerOptions options, ForwardTarget goods,
                const CashierAccount& account, ForwardLimits forward = {});
  virtual ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  HttpServerCore& Server() { return *server_; }
  int32_t MainHandle() const { return mainHandle_; }

  // The station's options: the settings' port and bind address, 1 + 2 × the processor count
  // worker threads; the café's page origins are read here, once.
  static HttpServerOptions StationOptions(const StationSettings& settings);

 private:
  void OnRequest(HttpRequestContext& request, boost::asio::io_context& worker, HttpReplyFn reply);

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
