// The HTTP server engine under the command server: a listening socket and a fixed number of worker
// threads, each running its own I/O context, each connection kept by one of them. All socket work
// is asynchronous, so slow or idle clients and pending forwards hold no thread. Guards against
// hostile clients: a wait limit for the next request on a kept-alive connection, a deadline for
// receiving a whole request once it has begun, a deadline for sending the reply, a body limit (413
// as soon as the declared length is too big), 400 for requests that do not parse.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavro {

struct THttpRequestContext {
  std::string method;
  std::string url;   // path and query, as sent
  std::string body;  // bytes as received
};

struct THttpReply {
  unsigned status = 200;
  std::string contentType;    // empty: no Content-Type field
  std::string customHeaders;  // "Name:value" lines separated by CR LF
  std::string body;
};

using THttpReplyFn = std::function<void(THttpReply)>;
// Called on the connection's worker thread; calls `reply` exactly once, on that thread, now or
// after asynchronous work started on the worker's context.
using THttpRequestHandler =
    std::function<void(THttpRequestContext&, boost::asio::io_context& worker, THttpReplyFn reply)>;

struct THttpServerOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 8001;  // 0: any free port
  unsigned threads = 1;
  std::size_t bodyLimit = 1024 * 1024;
  std::size_t headerLimit = 16 * 1024;
  std::chrono::milliseconds idleTimeout{15000};      // waiting for a request to begin
  std::chrono::milliseconds requestDeadline{10000};  // receiving it once it has begun
  std::chrono::milliseconds writeDeadline{10000};    // sending the reply
  std::chrono::milliseconds lingerTime{1000};        // reading what a refused client still sends
  // Textual replies at least this long are deflated for clients that accept it; 0 turns it off.
  std::size_t compressMinSize = 1024;
  // A new connection goes to the first worker serving fewer clients than this, else to the least
  // loaded one: a few busy clients are served by one thread instead of waking several in turn,
  // which on a small machine costs more than it gains. Only connections that have sent a whole
  // request count, so idle or trickling ones (up to 16 times this many) do not push busy clients
  // onto a second thread. 0: strictly in turn.
  unsigned fillPerWorker = 64;
};

class THttpServerCore {
 public:
  // Starts listening and the worker threads. A socket that cannot be bound or listened on does
  // not throw: the server then serves nothing and ListenError() says why.
  THttpServerCore(THttpServerOptions options, THttpRequestHandler handler);
  // Stops promptly: open connections and pending work are dropped, the threads are joined.
  ~THttpServerCore();
  THttpServerCore(const THttpServerCore&) = delete;
  THttpServerCore& operator=(const THttpServerCore&) = delete;

  bool Listening() const { return listenError_.empty(); }
  const std::string& ListenError() const { return listenError_; }
  boost::asio::ip::tcp::endpoint LocalEndpoint() const { return endpoint_; }
  unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }

  struct Shared;  // options and handler, shared with the connections
  struct Worker;  // one thread's context, its connections and their deadline sweep

 private:
  void Accept();
  Worker& PickWorker();

  std::shared_ptr<const Shared> shared_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> acceptRetry_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::string listenError_;
  std::size_t next_ = 0;  // for strict turns
  std::vector<std::thread> threads_;
};

}  // namespace tavro
