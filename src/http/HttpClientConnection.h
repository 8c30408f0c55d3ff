// The HTTP client connection under the forwarding client: open a connection from host, port and
// time-out; post a path and a body and get the status; read the reply body; close. Asynchronous on
// a caller's executor (the command server forwards without holding a worker thread), with a
// blocking wrapper for callers that wait (the page function, tools).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/ForwardClient.h"

namespace tavro {

// Statuses the client reports for an exchange that produced no usable reply.
constexpr int kStatusExchangeFailed = 404;  // send or receive failed, time-out, closed early
constexpr int kStatusNotHttp1 = 505;        // the reply does not begin "HTTP/1."

constexpr const char* kForwardUserAgent = "Tavro-Station/1.0";

class HttpClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request exactly as the goods service expects it, fields in this order: Host (":port" left
// out only for port "80"), Accept, User-Agent, Keep-Alive, Connection, Content-Length, and
// Content-Type only when the body is not empty.
boost::beast::http::request<boost::beast::http::string_body> MakeForwardRequest(
    std::string_view host, std::string_view port, std::string_view path, std::string body,
    std::string_view contentType);

class HttpClientConnection : public std::enable_shared_from_this<HttpClientConnection> {
 public:
  using OpenHandler = std::function<void(std::string error)>;  // empty error: connected
  using PostHandler = std::function<void(int status)>;

  HttpClientConnection(boost::asio::any_io_executor executor, int32_t timeoutMs,
                       std::size_t replyCap = kForwardReplyCap);

  // A point in time by which opening and every exchange must have ended, whatever the peer
  // trickles; an operation still running then fails as if timed out. None by default.
  void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  // Connects to host:port ("localhost" means 127.0.0.1) within the time-out (30 s when not
  // positive).
  void AsyncOpen(std::string host, std::string port, OpenHandler handler);
  // Sends one POST and reads the reply; interim 1xx replies other than 101 are skipped. The
  // status is the reply's, or kStatusExchangeFailed / kStatusNotHttp1. Sending and each wait for
  // reply bytes have the time-out each.
  void AsyncPost(std::string path, std::string body, std::string contentType, PostHandler handler);

  // Reply body of the last exchange.
  const std::string& Body() const { return body_; }
  // Why the last exchange gave kStatusExchangeFailed or kStatusNotHttp1 ("timed out waiting for
  // the reply", …); empty when it got a reply.
  const std::string& Failure() const { return failure_; }
  void Close();

 private:
  void Connect(boost::asio::ip::tcp::resolver::results_type endpoints);
  void ConnectNext();
  // Arms the stream's time-out: the per-operation one, cut short by the deadline.
  void Expire();
  void ReadStatusLine();
  void ReadMessage();
  void Finish(int status);
  // Ends the exchange with kStatusExchangeFailed, saying what went wrong `during` it.
  void Fail(const char* during, const boost::beast::error_code& ec);
  void NotHttp1();

  boost::beast::tcp_stream stream_;
  std::chrono::milliseconds timeout_;
  std::size_t replyCap_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::vector<boost::asio::ip::tcp::endpoint> endpoints_;
  std::size_t nextEndpoint_ = 0;
  std::string connectError_;
  std::string host_, port_;
  OpenHandler openHandler_;
  PostHandler postHandler_;
  boost::beast::http::request<boost::beast::http::string_body> request_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
  std::string body_;
  std::string failure_;
};

// Blocking form on a private I/O context: the "connection" a caller may pass to ClientHttpSend.
class HttpClientSocket {
 public:
  // Opens a connection or throws HttpClientError with the reason.
  HttpClientSocket(const std::string& host, const std::string& port, int32_t timeoutMs);
  ~HttpClientSocket();
  HttpClientSocket(const HttpClientSocket&) = delete;
  HttpClientSocket& operator=(const HttpClientSocket&) = delete;

  int Post(const std::string& path, const std::string& body, const std::string& contentType);
  const std::string& Body() const { return conn_->Body(); }

 private:
  boost::asio::io_context ioc_;
  std::shared_ptr<HttpClientConnection> conn_;
};

}  // namespace tavro
