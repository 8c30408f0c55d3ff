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
#include "http/HttpServerCore.h"
#include "http/uHttpClient.h"

namespace tavro {

class TWebHttpServer {
 public:
  // Serves with `options` (the station's: StationOptions); /jfserver/ goes to `goods`, the account
  // query answers `account`, which must outlive the server.
  TWebHttpServer(int32_t aMainHanld, THttpServerOptions options, ForwardTarget goods,
                 const CashierAccount& account, TForwardLimits forward = {});
  virtual ~TWebHttpServer();
  TWebHttpServer(const TWebHttpServer&) = delete;
  TWebHttpServer& operator=(const TWebHttpServer&) = delete;

  THttpServerCore& Server() { return *FServer; }
  int32_t MainHandle() const { return FMainHanld; }

  // The station's options: the settings' port and bind address, 1 + 2 × the processor count
  // worker threads; the café's page origins are read here, once.
  static THttpServerOptions StationOptions(const StationSettings& settings);

 private:
  void OnRequest(THttpRequestContext& request, boost::asio::io_context& worker, THttpReplyFn reply);

  std::unique_ptr<THttpServerCore> FServer;
  int32_t FMainHanld;
  ForwardTarget FGoods;
  const CashierAccount& FAccount;
  TForwardLimits FForward;
};

// Number of processors the system reports.
int GetCPUCount();

// Raises the soft RLIMIT_NOFILE to the hard one, so that the station's own work never runs short
// of descriptors. The station has no select() loop, which the raise could break. Returns the soft
// limit in force afterwards.
long RaiseDescriptorLimit();

}  // namespace tavro
