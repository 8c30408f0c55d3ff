// The HTTP server engine under the command server: a listening socket and a fixed number of worker
// threads, each running its own I/O context, each connection kept by one of them. All socket work
// is asynchronous, so slow or idle clients and pending forwards hold no thread. Guards against
// hostile clients: a wait limit for a request to begin (on a new connection and between requests
// on a kept-alive one), deadlines for its head and the whole of it once it has begun, a deadline
// for sending the reply, a body limit (413 as soon as the declared length is too big), 400 for
// requests that do not parse, a budget for the bodies of all connections together, a bound on the
// connections (when it is reached, the oldest connection still waiting for a request
// head makes room for the new one) and a reserve of descriptors for the rest of the process. Every
// socket it opens is close-on-exec.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/WorkerThread.h"
#include "http/RequestGuard.h"

namespace tavro {

struct HttpRequestContext {
  std::string method;
  std::string url;   // path and query, as sent
  std::string body;  // bytes as received
  // Origin as sent by a browser (already checked against the café's pages), empty when none.
  std::string origin;
  // A browser's CORS preflight: the Access-Control-Request-Method it asks about.
  bool preflight = false;
};

struct HttpReply {
  unsigned status = 200;
  std::string contentType;    // empty: no Content-Type field
  std::string customHeaders;  // "Name:value" lines separated by CR LF
  std::string body;
};

using HttpReplyFn = std::function<void(HttpReply)>;
// Called on the connection's worker thread; calls `reply` exactly once, on that thread, now or
// after asynchronous work started on the worker's context.
using HttpRequestHandler =
    std::function<void(HttpRequestContext&, boost::asio::io_context& worker, HttpReplyFn reply)>;

// How long a client may wait before it begins a request, and then take to send its head.
constexpr std::chrono::milliseconds kHeadTimeout{5000};
// Further tries of a port that another program holds: about a minute at the usual 3 s.
constexpr unsigned kListenTries = 20;
// Connections closed to make room that may be under way at once; while they are, further clients
// wait in the listen queue.
constexpr unsigned kEvictionsInFlight = 16;

enum class ListenState {
  kListening,
  kPortTaken,  // another program listens on the port
  kFailed,     // any other reason (address not valid, no permission)
};

struct HttpServerOptions {
  std::string bindAddress = "127.0.0.1";
  uint16_t port = 8001;  // 0: any free port
  unsigned threads = 1;
  std::size_t bodyLimit = 1024 * 1024;
  std::size_t headerLimit = 16 * 1024;
  // Waiting for a request to begin, on a new connection and on a kept-alive one after its reply.
  std::chrono::milliseconds idleTimeout{kHeadTimeout};
  // Receiving a request once its first byte is in: its head (a trickling client cannot hold a
  // place for longer), and the whole of it.
  std::chrono::milliseconds headDeadline{kHeadTimeout};
  std::chrono::milliseconds requestDeadline{10000};
  std::chrono::milliseconds writeDeadline{10000};  // sending the reply
  std::chrono::milliseconds lingerTime{1000};      // reading what a refused client still sends
  // Textual replies at least this long are deflated for clients that accept it; 0 turns it off.
  std::size_t compressMinSize = 1024;
  // A new connection goes to the first worker serving fewer clients than this, else to the least
  // loaded one: a few busy clients are served by one thread instead of waking several in turn,
  // which on a small machine costs more than it gains. Only connections that have sent a whole
  // request count, so idle or trickling ones (up to 16 times this many) do not push busy clients
  // onto a second thread. 0: strictly in turn.
  unsigned fillPerWorker = 64;
  // Client connections served at once. When they are all taken (or the descriptor reserve is
  // reached), a new client closes the oldest one still waiting for a request head (first those
  // that never sent a request), so idle connections cannot lock clients out; with none to close,
  // the new client is closed as soon as it is accepted.
  unsigned maxConnections = 1000;
  // Descriptors left to the rest of the process (billing link, sound files, logs, store): a
  // client that would take one of the last this many below RLIMIT_NOFILE is let in only as above,
  // in the place of one waiting for a request head, else closed at once.
  unsigned descriptorReserve = 256;
  // Bytes held by the bodies of requests not yet answered, all connections together. A request
  // that would go beyond gets 503 and its connection is closed.
  std::size_t bodyBudget = 64 * 1024 * 1024;
  // A port that is busy at start is tried again this often, at most listenTries times more;
  // 0: never.
  std::chrono::milliseconds listenRetry{3000};
  unsigned listenTries = kListenTries;
  // Called on a server thread when the listening state changes after the constructor: a busy port
  // taken at last (kListening) or given up (kPortTaken, no more tries).
  std::function<void(ListenState)> onListenChange;
  // Which Host and Origin values are served; by default loopback names only and no origin.
  RequestGuard guard;
};

class HttpServerCore {
 public:
  // Starts listening and the worker threads. A socket that cannot be bound or listened on does
  // not throw: the server then serves nothing and ListenError() says why. A busy port is tried
  // again every listenRetry (Retrying() is then true), up to listenTries times.
  HttpServerCore(HttpServerOptions options, HttpRequestHandler handler);
  // Stops promptly: open connections and pending work are dropped, the threads are joined.
  ~HttpServerCore();
  HttpServerCore(const HttpServerCore&) = delete;
  HttpServerCore& operator=(const HttpServerCore&) = delete;

  bool Listening() const { return listening_.load(std::memory_order_acquire); }
  // Why the first attempt to listen failed ("" when it did not).
  const std::string& ListenError() const { return listenError_; }
  bool Retrying() const { return retrying_.load(std::memory_order_acquire); }
  ListenState State() const { return state_.load(std::memory_order_acquire); }
  // Clients closed to make room for new ones so far.
  uint64_t Evicted() const;
  // Valid once Listening().
  boost::asio::ip::tcp::endpoint LocalEndpoint() const { return endpoint_; }
  // Client connections open now.
  unsigned Connections() const;
  unsigned ThreadCount() const { return static_cast<unsigned>(threads_.size()); }

  struct Shared;  // options and handler, shared with the connections
  struct Worker;  // one thread's context, its connections and their deadline sweep

 private:
  // Opens, binds and listens; false with `error` set when it cannot.
  bool Listen(boost::system::error_code& error);
  void RetryListen();
  void WaitForClients();
  void AcceptReady();
  void AcceptLater(std::chrono::milliseconds pause);
  void Hand(int fd, bool pastCeiling);
  // Asks a worker with a connection waiting for a request head to close its longest-waiting one;
  // false when there is none (or enough such requests are under way).
  bool MakeRoom();
  Worker& PickWorker();

  std::shared_ptr<const Shared> shared_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::unique_ptr<boost::asio::steady_timer> acceptRetry_;
  boost::asio::ip::tcp::endpoint wanted_;
  boost::asio::ip::tcp::endpoint endpoint_;
  std::atomic<bool> listening_{false};
  std::atomic<bool> retrying_{false};
  std::atomic<ListenState> state_{ListenState::kListening};
  unsigned triesLeft_ = 0;  // on the first worker's thread
  std::string listenError_;
  int spare_ = -1;  // a descriptor kept free for taking and closing a client when none is left
  std::size_t next_ = 0;  // for strict turns
  std::vector<WorkerThread> threads_;
};

}  // namespace tavro
