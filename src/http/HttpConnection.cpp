#include "http/HttpConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

#include "base/Log.h"
#include "http/AsioNames.h"
#include "http/Deflate.h"
#include "http/HttpWorker.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kHttpServerCoreDispatchTag = "THttpServerCore.Dispatch";

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Bodies up to this size are left out of the body budget.
constexpr std::size_t kUncountedBody = 4096;

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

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

}  // namespace

Connection::Connection(Socket socket, std::shared_ptr<const HttpServerCore::Shared> shared,
                       HttpServerCore::Worker& worker, bool pastCeiling)
    : socket_(std::move(socket)),
      shared_(std::move(shared)),
      worker_(worker),
      pastCeiling_(pastCeiling) {
  self_ = worker_.connections.insert(worker_.connections.end(), this);
}

Connection::~Connection() {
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

void Connection::Run() {
  beast::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  socket_.non_blocking(true, ec);
  WaitForRequest();
}

const msghdr* Connection::Message() {
  iov_[0] = {head_text_.data(), head_text_.size()};
  iov_[1] = {body_.data(), body_.size()};
  msg_ = msghdr{};
  msg_.msg_iov = iov_.data();
  msg_.msg_iovlen = iov_.size();
  return &msg_;
}

bool Connection::Send() {
  ssize_t n = ::sendmsg(Fd(), Message(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return Sent(n >= 0 ? n : -errno);
}

bool Connection::Sent(long result) {
  if (result == -EAGAIN || result == -EWOULDBLOCK || result == -EINTR) result = 0;
  if (result < 0) {
    Close();
    return false;
  }
  std::size_t sent = static_cast<std::size_t>(result);
  if (sent == head_text_.size() + body_.size()) return true;
  std::size_t fromBody = sent > head_text_.size() ? sent - head_text_.size() : 0;
  std::array<net::const_buffer, 2> rest{net::buffer(head_text_) + std::min(sent, head_text_.size()),
                                        net::buffer(body_) + fromBody};
  net::async_write(socket_, rest, [self = shared_from_this()](beast::error_code e, std::size_t) {
    if (e) return self->Close();
    self->Written();
  });
  return false;
}

void Connection::Written() {
  if (linger_) return Linger();
  if (!keepAlive_) return Close();
  WaitForRequest();
}

void Connection::Evict() {
  evicted_ = true;
  SetWaiting(false);
  Close();
}

void Connection::CheckDeadline(Clock::time_point now) {
  if (now < deadline_) return;
  deadline_ = kNoDeadline;
  beast::error_code ec;
  socket_.close(ec);
}

// A new or kept-alive connection may wait idle up to the idle time-out; once the first byte of
// a request is in, its head must be whole within the head deadline and the whole request within
// the request deadline.
void Connection::WaitForRequest() {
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

void Connection::Begun() {
  idle_ = false;
  begun_ = Clock::now();
  deadline_ = begun_ + std::min(Options().headDeadline, Options().requestDeadline);
}

void Connection::SetWaiting(bool on) {
  if (waiting_ == on) return;
  waiting_ = on;
  // Only this worker's thread writes the count.
  unsigned n = worker_.waiting.load(std::memory_order_relaxed);
  worker_.waiting.store(on ? n + 1 : n - 1, std::memory_order_relaxed);
}

void Connection::ReadMore() {
  socket_.async_read_some(buffer_.prepare(8192),
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->buffer_.commit(n);
                            // Gone, reset, or cut off by the sweep or to make room.
                            if (ec) return self->Close();
                            if (self->idle_) self->Begun();
                            self->Parse();
                          });
}

void Connection::Parse() {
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
bool Connection::Admit() {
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
bool Connection::Reserve() {
  auto declared = parser_->content_length();
  std::size_t want = declared ? static_cast<std::size_t>(*declared) : parser_->get().body().size();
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

void Connection::Release() {
  if (reserved_ == 0) return;
  shared_->bodyBytes.fetch_sub(reserved_, std::memory_order_relaxed);
  reserved_ = 0;
}

void Connection::OnParseError(beast::error_code ec) {
  if (ec == http::error::body_limit) return Refuse(413, "request body too large\r\n");
  if (ec == http::error::header_limit) return Refuse(431, "request header too large\r\n");
  Refuse(400, "bad request\r\n");
}

void Connection::Dispatch() {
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

void Connection::Reply(HttpReply reply) {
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

void Connection::AppendStatusLine(unsigned version, unsigned status) {
  head_text_.append(version < 11 ? "HTTP/1.0 " : "HTTP/1.1 ").append(std::to_string(status));
  auto reason = http::obsolete_reason(static_cast<http::status>(status));
  head_text_.append(" ").append(reason.data(), reason.size()).append("\r\n");
}

// Answers a request that is refused before it is read whole, then closes the connection.
void Connection::Refuse(unsigned status, std::string_view text) {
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

void Connection::Write(bool linger) {
  deadline_ = Clock::now() + Options().writeDeadline;
  linger_ = linger;
  worker_.QueueSend(shared_from_this());
}

// After a refusal the client may still be sending; closing at once would reset the connection
// and could destroy the reply before the client reads it. Read and drop for a short while.
void Connection::Linger() {
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  buffer_.clear();
  deadline_ = Clock::now() + Options().lingerTime;
  SetWaiting(true);
  Drain();
}

void Connection::Drain() {
  socket_.async_read_some(net::buffer(drain_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->Close();
                            self->Drain();
                          });
}

void Connection::Close() {
  deadline_ = kNoDeadline;
  beast::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  socket_.close(ec);
}

}  // namespace tavro
