#include "http/HttpServerCore.h"

#include <unistd.h>
#include <optional>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "app/ULogger.h"
#include "http/Deflate.h"

namespace tavro {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct THttpServerCore::Shared {
  THttpServerOptions options;
  THttpRequestHandler handler;
};

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A socket descriptor on its way to another worker; closed unless a connection takes it.
struct TFd {
  explicit TFd(int f) : fd(f) {}
  TFd(TFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  TFd(const TFd&) = delete;
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

void AddCustomHeaders(http::fields& fields, std::string_view lines) {
  while (!lines.empty()) {
    size_t end = lines.find("\r\n");
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    fields.insert(std::string(line.substr(0, colon)), std::string(value));
  }
}

class TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  TConnection(tcp::socket socket, std::shared_ptr<const THttpServerCore::Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  void Run() {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    WaitForRequest();
  }

 private:
  const THttpServerOptions& Options() const { return shared_->options; }

  // A kept-alive connection may wait idle up to the idle time-out; once the first byte of a
  // request is in, the whole request must arrive within the request deadline.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    stream_.expires_after(Options().idleTimeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec) return self->Close();
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->body_limit(Options().bodyLimit);
    parser_->header_limit(static_cast<uint32_t>(Options().headerLimit));
    stream_.expires_after(Options().requestDeadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    auto& req = parser_->get();
    if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->Close();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->OnReadError(ec);
                       self->Dispatch();
                     });
  }

  void OnReadError(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413, "request body too large\r\n");
    if (ec == http::error::header_limit) return Refuse(431, "request header too large\r\n");
    // A client that went away or ran out of time gets no reply.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted ||
        ec == net::error::bad_descriptor)
      return Close();
    Refuse(400, "bad request\r\n");
  }

  void Dispatch() {
    stream_.expires_never();  // a forward has its own time-outs
    auto& req = parser_->get();
    keepAlive_ = req.keep_alive();
    head_ = req.method() == http::verb::head;
    version_ = req.version();
    auto acceptEncoding = req[http::field::accept_encoding];
    acceptsDeflate_ = AcceptsDeflate({acceptEncoding.data(), acceptEncoding.size()});
    THttpRequestContext ctx;
    ctx.method = std::string(req.method_string());
    ctx.url = std::string(req.target());
    ctx.body = std::move(req.body());
    parser_.reset();
    auto done = [self = shared_from_this()](THttpReply reply) { self->Reply(std::move(reply)); };
    try {
      shared_->handler(ctx, stream_.get_executor(), std::move(done));
    } catch (const std::exception& e) {
      // The handler answers its own errors; anything escaping it is the server's.
      WriteLog(std::string(e.what()) + "=THttpServerCore.Dispatch=", ltError);
      THttpReply r;
      r.status = 500;
      Reply(std::move(r));
    }
  }

  void Reply(THttpReply reply) {
    if (replied_) return;
    replied_ = true;
    res_.emplace();
    auto& res = *res_;
    res.version(version_);
    res.result(reply.status);
    if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
    AddCustomHeaders(res, reply.customHeaders);
    if (acceptsDeflate_ && Options().compressMinSize > 0 &&
        reply.body.size() >= Options().compressMinSize && IsTextualContentType(reply.contentType)) {
      reply.body = DeflateCompress(reply.body);
      res.set(http::field::content_encoding, "deflate");
      res.set(http::field::vary, "Accept-Encoding");
    }
    res.content_length(reply.body.size());
    res.keep_alive(keepAlive_);
    res.body() = std::move(reply.body);
    Write(false);
  }

  // Answers a request that is refused before it is read whole, then closes the connection.
  void Refuse(unsigned status, std::string_view text) {
    keepAlive_ = false;
    head_ = false;
    res_.emplace();
    res_->version(11);
    res_->result(status);
    res_->set(http::field::content_type, "text/plain; charset=UTF-8");
    res_->content_length(text.size());
    res_->keep_alive(false);
    res_->body() = std::string(text);
    parser_.reset();
    Write(true);
  }

  void Write(bool linger) {
    sr_.emplace(*res_);
    stream_.expires_after(Options().writeDeadline);
    auto next = [self = shared_from_this(), linger](beast::error_code ec, std::size_t) {
      self->sr_.reset();
      self->res_.reset();
      if (ec) return self->Close();
      if (linger) return self->Linger();
      if (!self->keepAlive_) return self->Close();
      self->replied_ = false;
      self->WaitForRequest();
    };
    if (head_)
      http::async_write_header(stream_, *sr_, std::move(next));
    else
      http::async_write(stream_, *sr_, std::move(next));
  }

  // After a refusal the client may still be sending; closing at once would reset the connection
  // and could destroy the reply before the client reads it. Read and drop for a short while.
  void Linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    buffer_.clear();
    stream_.expires_after(Options().lingerTime);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<const THttpServerCore::Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> res_;
  std::optional<http::response_serializer<http::string_body>> sr_;
  bool keepAlive_ = false;
  bool head_ = false;
  bool acceptsDeflate_ = false;
  bool replied_ = false;
  unsigned version_ = 11;
  std::array<char, 4096> drain_{};
};

}  // namespace

THttpServerCore::THttpServerCore(THttpServerOptions options, THttpRequestHandler handler) {
  unsigned n = std::max(1u, options.threads);
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->handler = std::move(handler);
  shared_ = shared;
  for (unsigned i = 0; i < n; ++i) {
    contexts_.push_back(std::make_unique<net::io_context>(1));
    work_.push_back(net::make_work_guard(*contexts_.back()));
  }
  try {
    const auto& o = shared_->options;
    tcp::endpoint ep(net::ip::make_address(o.bindAddress), o.port);
    acceptor_ = std::make_unique<tcp::acceptor>(*contexts_[0]);
    acceptor_->open(ep.protocol());
    acceptor_->set_option(net::socket_base::reuse_address(true));
    if (ep.address().is_v6()) acceptor_->set_option(net::ip::v6_only(false));
    acceptor_->bind(ep);
    acceptor_->listen(net::socket_base::max_listen_connections);
    endpoint_ = acceptor_->local_endpoint();
    acceptRetry_ = std::make_unique<net::steady_timer>(*contexts_[0]);
    Accept();
  } catch (const std::exception& e) {
    listenError_ = e.what();
    if (listenError_.empty()) listenError_ = "cannot listen";
    acceptor_.reset();
  }
  for (auto& ctx : contexts_) {
    threads_.emplace_back([c = ctx.get()] {
      for (;;) {
        try {
          c->run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not take the worker down with it.
          WriteLog(std::string(e.what()) + "=THttpServerCore.Worker=", ltError);
        }
      }
    });
  }
}

void THttpServerCore::Accept() {
  acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_->is_open()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      acceptRetry_->expires_after(std::chrono::milliseconds(50));
      acceptRetry_->async_wait([this](beast::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return Accept();
    TFd fd(socket.release(ec));
    if (ec) return Accept();
    auto& ctx = *contexts_[next_++ % contexts_.size()];
    net::post(ctx, [&ctx, protocol, fd = std::move(fd), shared = shared_]() mutable {
      beast::error_code e;
      tcp::socket s(ctx);
      s.assign(protocol, fd.fd, e);
      if (e) return;
      fd.fd = -1;
      std::make_shared<TConnection>(std::move(s), shared)->Run();
    });
    Accept();
  });
}

THttpServerCore::~THttpServerCore() {
  work_.clear();
  for (auto& ctx : contexts_) ctx->stop();
  for (auto& t : threads_) t.join();
  // Destroying the contexts drops every connection and pending forward with its socket.
  acceptRetry_.reset();
  acceptor_.reset();
  for (auto& ctx : contexts_) ctx.reset();
}

}  // namespace tavro
