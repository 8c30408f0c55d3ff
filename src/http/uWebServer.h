// The station's local command server: POST /root/ with {"Cmd":1} asks who is logged in; requests
// under /jfserver/ are passed on to the goods service. Listens on the loopback address unless
// SetConfig.ini [web] bind names another; the port is [web] port (default 8001). Serves requests
// addressed to a loopback name (or, when bound wider, to the machine's own names) and, from
// browsers, only those of the café's pages.
#pragma once

#include <cstdint>
#include <memory>

#include "http/HttpServerCore.h"
#include "http/uHttpClient.h"

namespace tavro {

class TWebHttpServer {
 public:
  // Reads the port and the bind address from SetConfig.ini and serves with 1 + 2 × the processor
  // count worker threads.
  explicit TWebHttpServer(int32_t aMainHanld);
  // The same with explicit options (tools, tests).
  TWebHttpServer(int32_t aMainHanld, THttpServerOptions options, TForwardLimits forward = {});
  virtual ~TWebHttpServer();
  TWebHttpServer(const TWebHttpServer&) = delete;
  TWebHttpServer& operator=(const TWebHttpServer&) = delete;

  THttpServerCore& Server() { return *FServer; }
  int32_t MainHandle() const { return FMainHanld; }

  // Options from SetConfig.ini with the station's worker count; the café's page origins are read
  // here, once.
  static THttpServerOptions ConfiguredOptions();

 private:
  void OnRequest(THttpRequestContext& request, boost::asio::io_context& worker, THttpReplyFn reply);

  std::unique_ptr<THttpServerCore> FServer;
  int32_t FMainHanld;
  TForwardLimits FForward;
};

// The single instance; null before StartWebServer and after StopWebServer. Main thread only.
TWebHttpServer* WebHttpServer();
// Raises the process's descriptor limit first (see RaiseDescriptorLimit).
void StartWebServer(int32_t aMainHanld);
void StopWebServer();

// Number of processors the system reports.
int GetCPUCount();

// Raises the soft RLIMIT_NOFILE to the hard one, so that the station's own work never runs short
// of descriptors. The station has no select() loop, which the raise could break. Returns the soft
// limit in force afterwards.
long RaiseDescriptorLimit();

}  // namespace tavro
