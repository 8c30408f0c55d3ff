#include "http/HttpServerCore.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "base/Log.h"
#include "http/AsioNames.h"
#include "http/HttpConnection.h"
#include "http/HttpServerShared.h"
#include "http/HttpWorker.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kHttpServerCoreRetryListenTag = "THttpServerCore.RetryListen";
constexpr std::string_view kHttpServerCoreWorkerTag = "THttpServerCore.Worker";

namespace {

// Clients taken per wake-up of the listening socket, so a flood does not starve the worker's
// own connections.
constexpr int kAcceptBatch = 64;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// Waiting for connections closed to make room before taking more clients.
constexpr auto kEvictionPause = std::chrono::milliseconds(1);

int OpenSpareDescriptor() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A socket descriptor on its way to another worker; closed unless a connection takes it.
struct Fd {
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

}  // namespace

HttpServerCore::HttpServerCore(HttpServerOptions options, HttpRequestHandler handler) {
  unsigned n = std::max(1u, options.threads);
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->handler = std::move(handler);
  // A deadline is met within a fifth of the shortest one (10 ms to 250 ms).
  const auto& o = shared->options;
  auto shortest =
      std::min({o.idleTimeout, o.headDeadline, o.requestDeadline, o.writeDeadline, o.lingerTime});
  shared->sweepInterval = std::clamp<Clock::duration>(shortest / 5, std::chrono::milliseconds(10),
                                                      std::chrono::milliseconds(250));
  shared_ = shared;
  for (unsigned i = 0; i < n; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->StartSweep(shared_->sweepInterval);
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(INT_MAX))
    shared->descriptorCeiling =
        std::max(0, static_cast<int>(limit.rlim_cur) - static_cast<int>(o.descriptorReserve));
  spare_ = OpenSpareDescriptor();
  acceptRetry_ = std::make_unique<net::steady_timer>(workers_[0]->context);
  beast::error_code ec;
  auto address = net::ip::make_address(o.bindAddress, ec);
  if (!ec) {
    wanted_ = tcp::endpoint(address, o.port);
    if (!Listen(ec)) {
      const bool taken = ec == net::error::address_in_use;
      state_.store(taken ? ListenState::kPortTaken : ListenState::kFailed);
      if (taken && o.listenRetry.count() > 0 && o.listenTries > 0) {
        triesLeft_ = o.listenTries;
        retrying_.store(true);
        RetryListen();
      }
    }
  } else {
    state_.store(ListenState::kFailed);
  }
  if (ec) {
    listenError_ = ec.message();
    if (listenError_.empty()) listenError_ = "cannot listen";
  }
  threads_.reserve(workers_.size());
  for (auto& w : workers_) {
    threads_.emplace_back("tavro-http", [c = &w->context](std::stop_token stop) {
      // The destructor stops the contexts itself; this ends them too when the threads are
      // dropped without it (a constructor that fails after starting some of them).
      std::stop_callback stopping(stop, [c] { c->stop(); });
      for (;;) {
        try {
          c->run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not take the worker down with it.
          LogError(kHttpServerCoreWorkerTag, e.what());
        }
      }
    });
  }
}

bool HttpServerCore::Listen(beast::error_code& ec) {
  ec.clear();
  // Opened here rather than by the acceptor, which would leave it to child processes.
  int fd = ::socket(wanted_.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                    IPPROTO_TCP);
  if (fd < 0) {
    ec.assign(errno, beast::system_category());
    return false;
  }
  auto acceptor = std::make_unique<tcp::acceptor>(workers_[0]->context);
  acceptor->assign(wanted_.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return false;
  }
  acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec && wanted_.address().is_v6()) acceptor->set_option(net::ip::v6_only(false), ec);
  if (!ec) acceptor->bind(wanted_, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (!ec) endpoint_ = acceptor->local_endpoint(ec);
  if (ec) return false;
  acceptor_ = std::move(acceptor);
  listening_.store(true, std::memory_order_release);
  WaitForClients();
  return true;
}

void HttpServerCore::RetryListen() {
  acceptRetry_->expires_after(shared_->options.listenRetry);
  acceptRetry_->async_wait([this](beast::error_code e) {
    if (e) return;
    beast::error_code ec;
    ListenState now = ListenState::kListening;
    if (!Listen(ec)) {
      const bool taken = ec == net::error::address_in_use;
      if (taken && --triesLeft_ > 0) return RetryListen();
      now = taken ? ListenState::kPortTaken : ListenState::kFailed;
    }
    state_.store(now, std::memory_order_release);
    retrying_.store(false, std::memory_order_release);
    const auto& notify = shared_->options.onListenChange;
    if (!notify) return;
    try {
      notify(now);
    } catch (const std::exception& e) {
      LogError(kHttpServerCoreRetryListenTag, e.what());
    }
  });
}

void HttpServerCore::WaitForClients() {
  acceptor_->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (ec == net::error::operation_aborted || !acceptor_->is_open()) return;
    if (ec) return AcceptLater(kAcceptPause);
    AcceptReady();
  });
}

// Takes what the listen queue holds with accept4, so that accepted sockets are close-on-exec
// from the start. A client beyond the connection bound, or that would eat into the descriptors
// the rest of the process needs, takes the place of a connection waiting for a request head, or
// is closed at once when there is none.
void HttpServerCore::AcceptReady() {
  const int listenFd = acceptor_->native_handle();
  const auto& o = shared_->options;
  for (int i = 0; i < kAcceptBatch; ++i) {
    // Room is being made for the clients taken last: the next ones wait in the listen queue
    // until it is, rather than be closed.
    if (shared_->evicting.load(std::memory_order_relaxed) >= kEvictionsInFlight)
      return AcceptLater(kEvictionPause);
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) break;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if ((e == EMFILE || e == ENFILE) && spare_ >= 0) {
        // Not one descriptor left: give up the spare one to take the client and close it, or
        // the listening socket would wake us again at once, for ever.
        ::close(spare_);
        int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ::close(c);
        spare_ = OpenSpareDescriptor();
        if (c >= 0) continue;
      }
      return AcceptLater(kAcceptPause);
    }
    const unsigned open = shared_->connections.load(std::memory_order_relaxed);
    // Descriptors are handed out lowest first: while a client holds one past the ceiling, one
    // below it that a closing freed does not make room either.
    const bool pastCeiling = fd >= shared_->descriptorCeiling;
    if (open >= o.maxConnections || pastCeiling ||
        shared_->pastCeiling.load(std::memory_order_relaxed) > 0) {
      // Each client past a bound is paired with a closing under way, so the bounds are passed by
      // no more than kEvictionsInFlight connections and descriptors, for a round or so.
      if (open >= o.maxConnections + kEvictionsInFlight || !MakeRoom()) {
        ::close(fd);
        continue;
      }
    }
    Hand(fd, pastCeiling);
  }
  WaitForClients();
}

// Out of memory for sockets and the like, or making room: try again shortly rather than spin.
void HttpServerCore::AcceptLater(std::chrono::milliseconds pause) {
  if (spare_ < 0) spare_ = OpenSpareDescriptor();
  acceptRetry_->expires_after(pause);
  acceptRetry_->async_wait([this](beast::error_code e) {
    if (!e) WaitForClients();
  });
}

void HttpServerCore::Hand(int descriptor, bool pastCeiling) {
  Fd fd(descriptor);
  Worker& worker = PickWorker();
  ++worker.open;
  ++shared_->connections;
  if (pastCeiling) ++shared_->pastCeiling;
  net::post(worker.context, [&worker, protocol = wanted_.protocol(), fd = std::move(fd),
                             shared = shared_, pastCeiling]() mutable {
    beast::error_code e;
    Socket s(worker.context);
    s.assign(protocol, fd.fd, e);
    if (e) {
      --worker.open;
      --shared->connections;
      if (pastCeiling) --shared->pastCeiling;
      return;
    }
    fd.fd = -1;
    std::make_shared<Connection>(std::move(s), shared, worker, pastCeiling)->Run();
  });
}

bool HttpServerCore::MakeRoom() {
  const Shared& s = *shared_;
  if (s.evicting.load(std::memory_order_relaxed) >= kEvictionsInFlight) return false;
  Worker* most = nullptr;
  unsigned waiting = 0;
  for (auto& w : workers_) {
    // Less those already asked for: each closing asked for finds its connection.
    unsigned n = w->waiting.load(std::memory_order_relaxed);
    unsigned asked = w->asked.load(std::memory_order_relaxed);
    n = n > asked ? n - asked : 0;
    if (n > waiting) {
      waiting = n;
      most = w.get();
    }
  }
  if (!most) return false;
  s.evicting.fetch_add(1, std::memory_order_relaxed);
  most->asked.fetch_add(1, std::memory_order_relaxed);
  net::post(most->context, [most, shared = shared_] { most->EvictOne(*shared); });
  return true;
}

uint64_t HttpServerCore::Evicted() const {
  return shared_->evicted.load(std::memory_order_relaxed);
}

unsigned HttpServerCore::Connections() const {
  return shared_->connections.load(std::memory_order_relaxed);
}

HttpServerCore::Worker& HttpServerCore::PickWorker() {
  unsigned fill = shared_->options.fillPerWorker;
  if (fill == 0) return *workers_[next_++ % workers_.size()];
  Worker* least = workers_[0].get();
  for (auto& w : workers_) {
    if (w->served.load() < fill && w->open.load() < 16 * fill) return *w;
    if (w->served.load() < least->served.load() ||
        (w->served.load() == least->served.load() && w->open.load() < least->open.load()))
      least = w.get();
  }
  return *least;
}

HttpServerCore::~HttpServerCore() {
  for (auto& w : workers_) {
    w->work.reset();
    w->context.stop();
  }
  for (auto& t : threads_) t.Join();
  // Destroying the contexts drops every connection and pending forward with its socket.
  acceptRetry_.reset();
  acceptor_.reset();
  workers_.clear();
  if (spare_ >= 0) ::close(spare_);
}

}  // namespace tavro
