// One client connection of the HTTP server, kept by a worker: reads its requests, checks them,
// hands them to the handler and prepares the replies, which the worker sends; internal to the
// HTTP server. Made, run and destroyed on its worker's thread, and called only there.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/HttpServerClock.h"
#include "http/HttpServerCore.h"
#include "http/HttpServerShared.h"

namespace tavro {

// Sockets bound to the worker's own context type: no type-erased executor on the hot path.
using Socket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Socket socket, std::shared_ptr<const HttpServerCore::Shared> shared,
             HttpServerCore::Worker& worker, bool pastCeiling);
  ~Connection();

  void Run();

  // The reply prepared by Write as one message for sendmsg.
  const msghdr* Message();
  int Fd() { return socket_.native_handle(); }

  // Sends the reply prepared by Write now; see Sent.
  bool Send();

  // Takes the result of sending the reply without waiting (bytes sent or -errno). True when it
  // went out whole: the caller then calls Written. What the socket did not take is sent
  // asynchronously under the write deadline.
  bool Sent(long result);

  void Written();

  // May be closed to make room: it waits for a request head (or lingers after a refusal).
  bool Evictable() const { return waiting_; }
  bool Served() const { return served_; }
  void Evict();

  // Called by the sweep: a connection past its deadline is closed, which ends its operation.
  void CheckDeadline(Clock::time_point now);

 private:
  const HttpServerOptions& Options() const { return shared_->options; }

  void WaitForRequest();
  void Begun();
  void SetWaiting(bool on);
  void ReadMore();
  void Parse();
  bool Admit();
  bool Reserve();
  void Release();
  void OnParseError(boost::beast::error_code ec);
  void Dispatch();
  void Reply(HttpReply reply);
  void AppendStatusLine(unsigned version, unsigned status);
  void Refuse(unsigned status, std::string_view text);
  void Write(bool linger);
  void Linger();
  void Drain();
  void Close();

  Socket socket_;
  std::shared_ptr<const HttpServerCore::Shared> shared_;
  HttpServerCore::Worker& worker_;
  std::list<Connection*>::iterator self_;
  Clock::time_point deadline_ = kNoDeadline;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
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

}  // namespace tavro
