#include "http/HttpServerCore.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <list>
#include <optional>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/Log.h"
#include "http/Deflate.h"
#include "http/SendRing.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kHttpServerCoreDispatchTag = "THttpServerCore.Dispatch";
constexpr std::string_view kHttpServerCoreRetryListenTag = "THttpServerCore.RetryListen";
constexpr std::string_view kHttpServerCoreWorkerTag = "THttpServerCore.Worker";

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
// Deadlines are checked by a sweep at least 10 ms apart, so the coarse monotonic clock (one
// scheduler tick of resolution, and cheaper to read than the precise one) will do.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};
// Sockets bound to the worker's own context type: no type-erased executor on the hot path.
using Socket = net::basic_stream_socket<tcp, net::io_context::executor_type>;

struct HttpServerCore::Shared {
  HttpServerOptions options;
  HttpRequestHandler handler;
  Clock::duration sweepInterval;
  int descriptorCeiling = INT_MAX;  // accepted descriptors from here on are closed at once
  mutable std::atomic<unsigned> connections{0};
  mutable std::atomic<std::size_t> bodyBytes{0};  // held by requests not yet answered
  // Connections to be closed to make room, asked for and not yet gone.
  mutable std::atomic<unsigned> evicting{0};
  // Connections holding a descriptor at or past the ceiling (let in while room was made).
  mutable std::atomic<unsigned> pastCeiling{0};
  mutable std::atomic<uint64_t> evicted{0};
};

namespace {

class Connection;

}  // namespace

// Deadlines are enforced by one coarse sweep per worker instead of a timer per operation: a
// request then costs no timer system calls at all.
//
// Replies are not sent the moment they are ready but once the worker has handled every event of
// the current round: on loopback each send that finds the client asleep pays for waking it, and
// sending a round's replies back to back wakes it once instead of once per reply.
struct HttpServerCore::Worker {
  std::list<Connection*> connections;  // destroyed after the context, which may free some
  std::atomic<unsigned> open{0};       // connections handed to this worker and not yet closed
  std::atomic<unsigned> served{0};     // those of them that have sent a whole request
  // Those waiting for a request head; written by the worker's thread only.
  std::atomic<unsigned> waiting{0};
  std::atomic<unsigned> asked{0};  // closings to make room posted to this worker and not yet run
  net::io_context context{1};
  net::executor_work_guard<net::io_context::executor_type> work{context.get_executor()};
  net::steady_timer sweep{context};
  // Replies waiting for the end of the round; destroyed before the context.
  std::vector<std::shared_ptr<Connection>> unsent;
  std::vector<std::shared_ptr<Connection>> sending;  // the batch being flushed
  std::unique_ptr<SendRing> ring;                    // made on first use, on the worker's thread
  std::vector<SendRing::RingSend> sends;
  std::vector<long> results;
  bool flushPosted = false;

  void StartSweep(Clock::duration interval);
  // Closes the oldest connection waiting for a request head, preferring those that never sent one.
  void EvictOne(const Shared& shared);
  void QueueSend(std::shared_ptr<Connection> connection);
  void Flush();
};

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
constexpr unsigned kRingEntries = 64;
// Clients taken per wake-up of the listening socket, so a flood does not starve the worker's
// own connections.
constexpr int kAcceptBatch = 64;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// Waiting for connections closed to make room before taking more clients.
constexpr auto kEvictionPause = std::chrono::milliseconds(1);
// Bodies up to this size are left out of the body budget.
constexpr std::size_t kUncountedBody = 4096;

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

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

void AppendCustomHeaders(std::string& out, std::string_view lines) {
  while (!lines.empty()) {
    size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out.append(line.substr(0, colon)).append(": ").append(value).append("\r\n");
  }
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, std::shared_ptr<const HttpServerCore::Shared> shared,
             HttpServerCore::Worker& worker, bool pastCeiling)
      : socket_(std::move(socket)),
        shared_(std::move(shared)),
        worker_(worker),
        pastCeiling_(pastCeiling) {
    self_ = worker_.connections.insert(worker_.connections.end(), this);
  }
  ~Connection() {
    Release();
    worker_.connections.erase(self_);
    --worker_.open;
    --shared_->connections;
    if (served_) --worker_.served;
    SetWaiting(false);
    // Its place is free only now.
    if (evicted_) shared_->evicting.fetch_sub(1, std::memory_order_relaxed);
    if (pastCeiling_) shared_->pastCeiling.fetch_sub(1, std::memory_order_relaxed);
  }

  void Run() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    WaitForRequest();
  }

  // The reply prepared by Write as one message for sendmsg.
  const msghdr* Message() {
    iov_[0] = {head_text_.data(), head_text_.size()};
    iov_[1] = {body_.data(), body_.size()};
    msg_ = msghdr{};
    msg_.msg_iov = iov_.data();
    msg_.msg_iovlen = iov_.size();
    return &msg_;
  }
  int Fd() { return socket_.native_handle(); }

  // Sends the reply prepared by Write now; see Sent.
  bool Send() {
    ssize_t n = ::sendmsg(Fd(), Message(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return Sent(n >= 0 ? n : -errno);
  }

  // Takes the result of sending the reply without waiting (bytes sent or -errno). True when it
  // went out whole: the caller then calls Written. What the socket did not take is sent
  // asynchronously under the write deadline.
  bool Sent(long result) {
    if (result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR) result = 0;
    if (result < 0) {
      Close();
      return false;
    }
    std::size_t sent = static_cast<std::size_t>(result);
    if (sent == head_text_.size() + body_.size()) return true;
    std::size_t fromBody = sent > head_text_.size() ? sent - head_text_.size() : 0;
    std::array<net::const_buffer, 2> rest{
        net::buffer(head_text_) + std::min(sent, head_text_.size()), net::buffer(body_) + fromBody};
    net::async_write(socket_, rest, [self = shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return self->Close();
      self->Written();
    });
    return false;
  }

  void Written() {
    if (linger_) return Linger();
    if (!keepAlive_) return Close();
    WaitForRequest();
  }

  // May be closed to make room: it waits for a request head (or lingers after a refusal).
  bool Evictable() const { return waiting_; }
  bool Served() const { return served_; }
  void Evict() {
    evicted_ = true;
    SetWaiting(false);
    Close();
  }

  // Called by the sweep: a connection past its deadline is closed, which ends its operation.
  void CheckDeadline(Clock::time_point now) {
    if (now < deadline_) return;
    deadline_ = kNoDeadline;
    beast::error_code ec;
    socket_.close(ec);
  }

 private:
  const HttpServerOptions& Options() const { return shared_->options; }

  // A new or kept-alive connection may wait idle up to the idle time-out; once the first byte of
  // a request is in, its head must be whole within the head deadline and the whole request within
  // the request deadline.
  void WaitForRequest() {
    parser_.emplace();
    parser_->eager(true);
    parser_->body_limit(Options().bodyLimit);
    parser_->header_limit(static_cast<uint32_t>(Options().headerLimit));
    continueSent_ = false;
    admitted_ = false;
    SetWaiting(true);
    if (buffer_.size() > 0) {
      Begun();
      return Parse();
    }
    idle_ = true;
    deadline_ = Clock::now() + Options().idleTimeout;
    ReadMore();
  }

  void Begun() {
    idle_ = false;
    begun_ = Clock::now();
    deadline_ = begun_ + std::min(Options().headDeadline, Options().requestDeadline);
  }

  void SetWaiting(bool on) {
    if (waiting_ == on) return;
    waiting_ = on;
    // Only this worker's thread writes the count.
    unsigned n = worker_.waiting.load(std::memory_order_relaxed);
    worker_.waiting.store(on ? n + 1 : n - 1, std::memory_order_relaxed);
  }

  void ReadMore() {
    socket_.async_read_some(buffer_.prepare(8192),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              // Gone, reset, or cut off by the sweep or to make room.
                              if (ec) return self->Close();
                              if (self->idle_) self->Begun();
                              self->Parse();
                            });
  }

  void Parse() {
    while (buffer_.size() > 0 && !parser_->is_done()) {
      beast::error_code ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) break;
      if (ec) return OnParseError(ec);
      if (used == 0) break;
    }
    if (parser_->is_header_done()) {
      if (!admitted_) {
        SetWaiting(false);
        deadline_ = begun_ + Options().requestDeadline;
        if (!Admit()) return;
      }
      if (!Reserve()) return Refuse(503, "server busy\r\n");
    }
    if (parser_->is_done()) return Dispatch();
    if (parser_->is_header_done() && !continueSent_ &&
        beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      continueSent_ = true;
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->ReadMore();
                       });
      return;
    }
    ReadMore();
  }

  // Host and Origin, checked once the header is in, before the body is read.
  bool Admit() {
    admitted_ = true;
    const auto& req = parser_->get();
    // One pass over the few fields a request has; cheaper than looking each name up.
    std::size_t hosts = 0;
    std::string_view host, origin;
    bool hasOrigin = false;
    for (const auto& f : req) {
      http::field name = f.name();
      if (name == http::field::host) {
        if (hosts++ == 0) host = View(f.value());
      } else if (name == http::field::origin) {
        hasOrigin = true;
        origin = View(f.value());
      }
    }
    unsigned status = Options().guard.Check(req.version(), hosts, host, hasOrigin, origin);
    if (status == 0) return true;
    if (status == 400)
      Refuse(400, "bad request\r\n");
    else if (status == 421)
      Refuse(421, "this server answers only to its own names\r\n");
    else
      Refuse(status, "forbidden\r\n");
    return false;
  }

  // Keeps the bytes this request's body may hold (its declared length, or what a chunked body
  // holds so far) within the server's budget. False when the budget has no room for it.
  bool Reserve() {
    auto declared = parser_->content_length();
    std::size_t want =
        declared ? static_cast<std::size_t>(*declared) : parser_->get().body().size();
    // Commands are small: a flood of big bodies must not lock local programs out. Together these
    // hold at most maxConnections times this much.
    if (want <= kUncountedBody || want <= reserved_) return true;
    std::size_t more = want - reserved_;
    std::size_t before = shared_->bodyBytes.fetch_add(more, std::memory_order_relaxed);
    if (before + more > Options().bodyBudget) {
      shared_->bodyBytes.fetch_sub(more, std::memory_order_relaxed);
      return false;
    }
    reserved_ = want;
    return true;
  }

  void Release() {
    if (reserved_ == 0) return;
    shared_->bodyBytes.fetch_sub(reserved_, std::memory_order_relaxed);
    reserved_ = 0;
  }

  void OnParseError(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413, "request body too large\r\n");
    if (ec == http::error::header_limit) return Refuse(431, "request header too large\r\n");
    Refuse(400, "bad request\r\n");
  }

  void Dispatch() {
    deadline_ = kNoDeadline;  // a forward has its own time-outs
    if (!served_) {
      served_ = true;
      ++worker_.served;
    }
    auto& req = parser_->get();
    keepAlive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    version_ = req.version();
    auto acceptEncoding = req[http::field::accept_encoding];
    acceptsDeflate_ = AcceptsDeflate({acceptEncoding.data(), acceptEncoding.size()});
    HttpRequestContext ctx;
    auto method = req.method_string();
    auto target = req.target();
    ctx.method.assign(method.data(), method.size());
    ctx.url.assign(target.data(), target.size());
    ctx.body = std::move(req.body());
    if (auto origin = req.find(http::field::origin); origin != req.end())
      ctx.origin.assign(origin->value().data(), origin->value().size());
    ctx.preflight = req.method() == http::verb::options &&
                    req.find(http::field::access_control_request_method) != req.end();
    parser_.reset();
    replied_ = false;
    auto done = [self = shared_from_this()](HttpReply reply) { self->Reply(std::move(reply)); };
    try {
      shared_->handler(ctx, worker_.context, std::move(done));
    } catch (const std::exception& e) {
      // The handler answers its own errors; anything escaping it is the server's.
      LogError(kHttpServerCoreDispatchTag, e.what());
      HttpReply r;
      r.status = 500;
      Reply(std::move(r));
    }
  }

  void Reply(HttpReply reply) {
    if (replied_) return;
    replied_ = true;
    Release();
    bool deflate = acceptsDeflate_ && Options().compressMinSize > 0 &&
                   reply.body.size() >= Options().compressMinSize &&
                   IsTextualContentType(reply.contentType);
    if (deflate) reply.body = DeflateCompress(reply.body);
    head_text_.clear();
    AppendStatusLine(version_, reply.status);
    if (!reply.contentType.empty())
      head_text_.append("Content-Type: ").append(reply.contentType).append("\r\n");
    AppendCustomHeaders(head_text_, reply.customHeaders);
    if (deflate) head_text_.append("Content-Encoding: deflate\r\nVary: Accept-Encoding\r\n");
    head_text_.append("Content-Length: ").append(std::to_string(reply.body.size())).append("\r\n");
    if (!keepAlive_ && version_ >= 11) head_text_.append("Connection: close\r\n");
    if (keepAlive_ && version_ < 11) head_text_.append("Connection: keep-alive\r\n");
    head_text_.append("\r\n");
    body_ = head_ ? std::string() : std::move(reply.body);
    Write(false);
  }

  void AppendStatusLine(unsigned version, unsigned status) {
    head_text_.append(version < 11 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(status));
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    head_text_.append(" ").append(reason.data(), reason.size()).append("\r\n");
  }

  // Answers a request that is refused before it is read whole, then closes the connection.
  void Refuse(unsigned status, std::string_view text) {
    Release();
    keepAlive_ = false;
    parser_.reset();
    head_text_.clear();
    AppendStatusLine(11, status);
    head_text_.append("Content-Type: text/plain; charset=UTF-8\r\nContent-Length: ")
        .append(std::to_string(text.size()))
        .append("\r\nConnection: close\r\n\r\n");
    body_.assign(text.data(), text.size());
    Write(true);
  }

  void Write(bool linger) {
    deadline_ = Clock::now() + Options().writeDeadline;
    linger_ = linger;
    worker_.QueueSend(shared_from_this());
  }

  // After a refusal the client may still be sending; closing at once would reset the connection
  // and could destroy the reply before the client reads it. Read and drop for a short while.
  void Linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    buffer_.clear();
    deadline_ = Clock::now() + Options().lingerTime;
    SetWaiting(true);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    deadline_ = kNoDeadline;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  Socket socket_;
  std::shared_ptr<const HttpServerCore::Shared> shared_;
  HttpServerCore::Worker& worker_;
  std::list<Connection*>::iterator self_;
  Clock::time_point deadline_ = kNoDeadline;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string head_text_;
  std::string body_;
  bool keepAlive_ = false;
  bool head_ = false;
  bool acceptsDeflate_ = false;
  bool replied_ = false;
  bool continueSent_ = false;
  bool linger_ = false;
  bool served_ = false;
  bool admitted_ = false;
  bool waiting_ = false;      // counted in the worker's `waiting`
  bool idle_ = false;         // no byte of the next request yet
  bool evicted_ = false;      // closed to make room: counted in `evicting` until destroyed
  bool pastCeiling_;          // counted in `pastCeiling`
  Clock::time_point begun_;   // its first byte came in
  std::size_t reserved_ = 0;  // bytes of the body budget this request holds
  unsigned version_ = 11;
  std::array<char, 4096> drain_{};
  std::array<iovec, 2> iov_{};
  msghdr msg_{};
};

}  // namespace

void HttpServerCore::Worker::StartSweep(Clock::duration interval) {
  sweep.expires_after(interval);
  sweep.async_wait([this, interval](beast::error_code ec) {
    if (ec) return;
    auto now = Clock::now();
    // Closing only cancels operations; nothing is destroyed while the list is walked.
    for (Connection* c : connections) c->CheckDeadline(now);
    StartSweep(interval);
  });
}

void HttpServerCore::Worker::EvictOne(const Shared& shared) {
  Connection* victim = nullptr;
  for (Connection* c : connections) {
    if (!c->Evictable()) continue;
    if (!c->Served()) {
      victim = c;
      break;
    }
    if (!victim) victim = c;
  }
  if (victim) {
    victim->Evict();
    shared.evicted.fetch_add(1, std::memory_order_relaxed);
  } else {
    shared.evicting.fetch_sub(1, std::memory_order_relaxed);
  }
  asked.fetch_sub(1, std::memory_order_relaxed);
}

void HttpServerCore::Worker::QueueSend(std::shared_ptr<Connection> connection) {
  unsent.push_back(std::move(connection));
  if (flushPosted) return;
  flushPosted = true;
  // Runs after the handlers already queued, that is after the events of this round.
  net::post(context, [this] { Flush(); });
}

void HttpServerCore::Worker::Flush() {
  flushPosted = false;
  // A sent reply may start the next pipelined request, whose reply waits for the next flush.
  std::swap(unsent, sending);
  if (sending.size() > 1 && !ring) ring = std::make_unique<SendRing>(kRingEntries);
  if (sending.size() > 1 && ring->Usable()) {
    for (std::size_t from = 0; from < sending.size(); from += ring->Capacity()) {
      std::size_t to = std::min(sending.size(), from + ring->Capacity());
      sends.clear();
      for (std::size_t i = from; i < to; ++i)
        sends.push_back({sending[i]->Fd(), sending[i]->Message()});
      ring->SendAll(sends, results);
      for (std::size_t i = from; i < to; ++i) {
        long r = results[i - from];
        bool whole = r == -ECANCELED ? sending[i]->Send() : sending[i]->Sent(r);
        if (!whole) sending[i].reset();
      }
    }
  } else {
    for (auto& c : sending)
      if (!c->Send()) c.reset();
  }
  // Reading again only after all the sends gives each client time to answer: the first read
  // attempt then finds the next request more often instead of an empty socket.
  for (auto& c : sending)
    if (c) c->Written();
  sending.clear();
}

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
