// The command server's worker threads: a request handler that throws is logged and its worker goes
// on serving; the server's end leaves none of its threads behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "HttpTestSupport.h"
#include "http/HttpServerCore.h"

namespace tavro {
namespace {

using test::ThreadsNamed;
using namespace std::chrono_literals;
using test::CurlPost;
using test::RawClient;
using test::ScopedLogFolder;

TEST(ServerWorkers, AThrowingHandlerIsLoggedAndTheWorkerServesOnTheServersEndJoinsThemAll) {
  ScopedLogFolder log;
  {
    HttpServerOptions options;
    options.port = 0;
    options.threads = 1;  // the one worker must survive the throw to answer the next request
    options.requestDeadline = 500ms;
    HttpServerCore server(
        options, [](HttpRequestContext& request, boost::asio::io_context&, HttpReplyFn reply) {
          if (request.url == "/boom") throw std::runtime_error("handler blew up");
          reply(HttpReply{200, "text/plain", "", "fine"});
        });
    ASSERT_TRUE(server.Listening()) << server.ListenError();
    // Named by the thread itself as it starts.
    EXPECT_TRUE(test::Eventually([] { return ThreadsNamed("tavro-http") == 1; }, 10s));
    const uint16_t port = server.LocalEndpoint().port();

    RawClient boom("127.0.0.1", port);
    boom.Send("POST /boom HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(test::Eventually(
        [&] {
          return log.Text(LogType::Error).find("handler blew up=THttpServerCore.Dispatch=") !=
                 std::string::npos;
        },
        10s))
        << log.Text(LogType::Error);

    auto reply = CurlPost("http://127.0.0.1:" + std::to_string(port) + "/ok", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "fine");
  }
  EXPECT_EQ(ThreadsNamed("tavro-http"), 0) << "a worker outlives the server";
}

}  // namespace
}  // namespace tavro
