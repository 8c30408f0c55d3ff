#include "http/HttpClientConnection.h"
#include "http/AsioNames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <limits>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace tavro {

namespace {

constexpr std::string_view kHttp1 = "HTTP/1.";
constexpr int32_t kDefaultTimeoutMs = 30000;
// Reply headers are small.
constexpr uint32_t kReplyHeaderLimit = 64 * 1024;

bool ParsePort(std::string_view text, uint16_t& port) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number from 1 to 65535: "80a" stops short of the end, "70000" is out
  // of range, and an empty text or a sign gives an error.
  if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

http::request<http::string_body> MakeForwardRequest(std::string_view host, std::string_view port,
                                                    std::string_view path, std::string body,
                                                    std::string_view contentType) {
  http::request<http::string_body> req;
  req.method(http::verb::post);
  req.target("/" + std::string(path));
  req.version(11);
  // Beast writes fields in the order they are inserted; nothing below may reorder them.
  std::string hostField(host);
  // An IPv6 address is written in brackets, or its colons would read as the port's.
  if (hostField.find(':') != std::string::npos && hostField.front() != '[')
    hostField = "[" + hostField + "]";
  // Port 80 is the default and left out; host "::1" with port 58760 gives "[::1]:58760".
  if (port != "80") hostField += ":" + std::string(port);
  req.insert(http::field::host, hostField);
  req.insert(http::field::accept, "*/*");
  req.insert(http::field::user_agent, kForwardUserAgent);
  req.insert(http::field::keep_alive, "1");
  req.insert(http::field::connection, "Keep-Alive");
  // The size must be read before the body is moved out below.
  req.insert(http::field::content_length, std::to_string(body.size()));
  if (!body.empty()) req.insert(http::field::content_type, std::string(contentType));
  req.body() = std::move(body);
  return req;
}

HttpClientConnection::HttpClientConnection(net::any_io_executor executor, int32_t timeoutMs,
                                           std::size_t replyCap)
    // No time-out at all would let a silent peer hold the caller for ever.
    : stream_(std::move(executor)),
      timeout_(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs),
      replyCap_(replyCap) {}

void HttpClientConnection::Expire() {
  auto now = std::chrono::steady_clock::now();
  // The earlier of the two: with a time-out of 30 s and 10 s left to the deadline, the step gets
  // 10 s. Called before each write or read, it restarts the time-out per step, so a reply that
  // trickles in is ended by the deadline.
  auto at = deadline_ - now < timeout_ ? deadline_ : now + timeout_;
  stream_.expires_at(at);
}

void HttpClientConnection::AsyncOpen(std::string host, std::string port, OpenHandler handler) {
  host_ = std::move(host);
  port_ = std::move(port);
  openHandler_ = std::move(handler);
  auto fail = [this](const std::string& error) {
    net::post(stream_.get_executor(), [self = shared_from_this(), error] {
      auto h = std::move(self->openHandler_);
      h(error);
    });
  };
  uint16_t portNo = 0;
  if (!ParsePort(port_, portNo)) return fail("invalid port \"" + port_ + "\"");
  if (host_.empty()) return fail("no host");
  // Connect by address when the host is one, so no resolver thread is involved.
  std::string addressText = host_ == "localhost" ? "127.0.0.1" : host_;
  if (addressText.size() > 2 && addressText.front() == '[' && addressText.back() == ']')
    addressText = addressText.substr(1, addressText.size() - 2);
  beast::error_code ec;
  auto address = net::ip::make_address(addressText, ec);
  if (!ec) {
    Connect(tcp::resolver::results_type::create(tcp::endpoint(address, portNo), host_, port_));
    return;
  }
  // The handler keeps the resolver alive until it answers; destroyed earlier, it would cancel the
  // lookup.
  auto resolver = std::make_shared<tcp::resolver>(stream_.get_executor());
  resolver->async_resolve(
      host_, port_,
      [self = shared_from_this(), resolver](beast::error_code ec, tcp::resolver::results_type r) {
        if (ec) {
          auto h = std::move(self->openHandler_);
          return h(ec.message());
        }
        self->Connect(std::move(r));
      });
}

void HttpClientConnection::Connect(tcp::resolver::results_type endpoints) {
  endpoints_.clear();
  for (const auto& e : endpoints) endpoints_.push_back(e.endpoint());
  nextEndpoint_ = 0;
  // The answer if the list is empty; otherwise the error of the address tried last replaces it.
  connectError_ = "host not found";
  // Set once for the whole list, so the addresses share one time-out.
  Expire();
  ConnectNext();
}

// Tries the addresses in turn. Each socket is opened here, close-on-exec, rather than by the
// stream, which would leave it to child processes.
void HttpClientConnection::ConnectNext() {
  auto done = [this](std::string error) {
    stream_.expires_never();
    auto h = std::move(openHandler_);
    h(std::move(error));
  };
  for (;;) {
    if (nextEndpoint_ >= endpoints_.size()) return done(connectError_);
    tcp::endpoint ep = endpoints_[nextEndpoint_++];
    beast::error_code ec;
    // The socket of a failed attempt must go before assign(), which refuses an open one.
    stream_.socket().close(ec);
    int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      connectError_ = beast::error_code(errno, beast::system_category()).message();
      continue;
    }
    stream_.socket().assign(ep.protocol(), fd, ec);
    // Until assign() succeeds the descriptor belongs to this function, so it is closed here;
    // afterwards the stream's socket closes it.
    if (ec) {
      ::close(fd);
      connectError_ = ec.message();
      continue;
    }
    stream_.async_connect(ep, [self = shared_from_this(), done](beast::error_code ec) {
      // No further address is tried: the time they share is used up.
      if (ec == beast::error::timeout) return done("connection timed out");
      if (ec) {
        self->connectError_ = ec.message();
        return self->ConnectNext();
      }
      self->stream_.socket().set_option(tcp::no_delay(true), ec);
      done(std::string());
    });
    return;
  }
}

void HttpClientConnection::AsyncPost(std::string path, std::string body, std::string contentType,
                                     PostHandler handler) {
  postHandler_ = std::move(handler);
  // body_ is filled on success alone, so it is empty after a failed exchange. Bytes left in
  // buffer_ from an earlier reply would be taken for the start of this one.
  body_.clear();
  failure_.clear();
  buffer_.clear();
  request_ = MakeForwardRequest(host_, port_, path, std::move(body), contentType);
  Expire();
  http::async_write(stream_, request_,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->Fail("sending the request", ec);
                      self->ReadStatusLine();
                    });
}

// Looks at the first bytes of a reply before parsing it, so a reply that is not HTTP/1.x is told
// apart from one that broke off.
void HttpClientConnection::ReadStatusLine() {
  auto data = static_cast<const char*>(buffer_.data().data());
  std::string_view have(data, buffer_.size());
  // Fewer than seven bytes are compared as far as they go: "HTT" reads on, "ICY" is refused at
  // once. The bytes stay in buffer_, so the parser later sees the reply from its start.
  if (have.size() >= kHttp1.size()) {
    if (have.substr(0, kHttp1.size()) != kHttp1) return NotHttp1();
    return ReadMessage();
  }
  if (have != kHttp1.substr(0, have.size())) return NotHttp1();
  Expire();
  stream_.async_read_some(
      buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->buffer_.commit(n);
        if (ec) {
          std::string_view got(static_cast<const char*>(self->buffer_.data().data()),
                               self->buffer_.size());
          // Nothing received counts as HTTP so far, so a service that closes without a word is a
          // broken exchange, not a wrong protocol.
          bool httpSoFar = got == kHttp1.substr(0, std::min(got.size(), kHttp1.size()));
          if (httpSoFar) return self->Fail("waiting for the reply", ec);
          self->failure_ = "the reply is not HTTP/1.x";
          return self->Finish(kStatusNotHttp1);
        }
        self->ReadStatusLine();
      });
}

void HttpClientConnection::ReadMessage() {
  // This runs once per read; a parser in mid-reply is kept, since it holds what has come so far.
  if (!parser_ || parser_->is_done()) {
    parser_.emplace();
    // Beyond the cap the exchange fails: a declared length at once, other replies as they grow.
    parser_->body_limit(replyCap_);
    parser_->header_limit(kReplyHeaderLimit);
  }
  Expire();
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          auto& p = *self->parser_;
                          if (ec) return self->Fail("reading the reply", ec);
                          if (p.is_header_done()) {
                            int status = static_cast<int>(p.get().result_int());
                            // The first bytes showed no more than "HTTP/1."; minor versions other
                            // than 0 and 1 are turned away here.
                            if (p.get().version() != 10 && p.get().version() != 11)
                              return self->NotHttp1();
                            if (status / 100 == 1 && status != 101) {
                              // Interim reply (100 Continue and the like): the real one follows.
                              if (p.is_done()) {
                                // The reply that follows needs a fresh parser. Its first bytes may
                                // already be in buffer_, which ReadStatusLine examines before it
                                // reads more.
                                self->parser_.reset();
                                return self->ReadStatusLine();
                              }
                            } else if (p.is_done()) {
                              // Moved out first: Finish destroys the parser that p refers to.
                              self->body_ = std::move(p.get().body());
                              return self->Finish(status);
                            }
                          }
                          self->ReadMessage();
                        });
}

void HttpClientConnection::NotHttp1() {
  failure_ = "the reply is not HTTP/1.x";
  Finish(kStatusNotHttp1);
}

void HttpClientConnection::Fail(const char* during, const beast::error_code& ec) {
  if (ec == beast::error::timeout)
    failure_ = std::string("timed out ") + during;
  else if (ec == http::error::body_limit)
    failure_ = "reply larger than " + std::to_string(replyCap_) + " bytes";
  else if (ec == http::error::end_of_stream || ec == net::error::eof)
    failure_ = std::string("the service closed the connection ") + during;
  else
    failure_ = std::string(during) + ": " + ec.message();
  Finish(kStatusExchangeFailed);
}

void HttpClientConnection::Finish(int status) {
  stream_.expires_never();
  parser_.reset();
  // Moved out before the call, so the handler may start another AsyncPost, which stores a new one.
  auto h = std::move(postHandler_);
  if (h) h(status);
}

void HttpClientConnection::Close() {
  // Errors land in ec and are dropped: the peer may have closed already, and ~HttpClientSocket
  // must not throw.
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

HttpClientSocket::HttpClientSocket(const std::string& host, const std::string& port,
                                   int32_t timeoutMs)
    : conn_(std::make_shared<HttpClientConnection>(ioc_.get_executor(), timeoutMs)) {
  // Three states: unset when the handler never ran, empty when connected, else the reason. The
  // handler may hold a reference to it because run() ends within this constructor.
  std::optional<std::string> error;
  conn_->AsyncOpen(host, port, [&error](std::string e) { error = std::move(e); });
  ioc_.run();
  if (!error) throw HttpClientError("connection attempt did not complete");
  if (!error->empty()) throw HttpClientError(*error);
}

HttpClientSocket::~HttpClientSocket() {
  conn_->Close();
}

int HttpClientSocket::Post(const std::string& path, const std::string& body,
                           const std::string& contentType) {
  int status = kStatusExchangeFailed;
  conn_->AsyncPost(path, body, contentType, [&status](int s) { status = s; });
  // run() leaves the context stopped when it runs out of work; without restart() the next run()
  // would return at once and status would stay kStatusExchangeFailed.
  ioc_.restart();
  ioc_.run();
  return status;
}

}  // namespace tavro
