/*
 * Sends through a real SendRing over local socket pairs and reads back what arrived. A Pair gives
 * two non-blocking ends, a Message holds the text that its msghdr points to, and SendAll() fills
 * in one result per send: the bytes taken or a negative errno. The test skips itself where
 * io_uring cannot be used.
 */
#include "http/SendRing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tavro {
namespace {

struct Pair {
  int fd[2] = {-1, -1};
  Pair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
    fcntl(fd[0], F_SETFL, O_NONBLOCK);
    fcntl(fd[1], F_SETFL, O_NONBLOCK);
  }
  ~Pair() {
    close(fd[0]);
    close(fd[1]);
  }
  std::string Drain() {
    std::string got;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd[1], buf, sizeof buf);
      // This end is non-blocking, so an empty socket gives an error and ends the loop while the
      // peer stays open.
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }
};

struct Message {
  std::string a, b;
  iovec iov[2];
  msghdr msg{};
  Message(std::string x, std::string y) : a(std::move(x)), b(std::move(y)) {
    // The pieces point into a and b, so a Message must stay alive and in place until SendAll()
    // returns.
    iov[0] = {a.data(), a.size()};
    iov[1] = {b.data(), b.size()};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
  }
};

// Several sockets in one call: each gets its bytes in order, a bad descriptor fails alone, and a
// socket without room fails at once (or takes part) instead of holding the call.
TEST(SendRing, SendsEachMessageAndNeverWaitsForRoom) {
  SendRing ring(8);
  if (!ring.Usable()) GTEST_SKIP() << "io_uring is not available here";
  Pair p1, p2, full;
  int sndbuf = 4096;
  setsockopt(full.fd[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  std::string chunk(4096, 'f');
  while (write(full.fd[0], chunk.data(), chunk.size()) > 0) {
  }
  // EAGAIN shows that the loop ended because the socket is full, not for another reason.
  ASSERT_EQ(errno, EAGAIN);
  Message m1("HTTP/1.1 200 OK\r\n\r\n", "one"), m2("head ", "two"), m3("x", "y");
  Message big(std::string(100000, 'h'), std::string(100000, 'b'));
  std::vector<SendRing::RingSend> sends{
      {p1.fd[0], &m1.msg}, {p2.fd[0], &m2.msg}, {-1, &m3.msg}, {full.fd[0], &big.msg}};
  std::vector<long> results;
  EXPECT_TRUE(ring.SendAll(sends, results));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], static_cast<long>(m1.a.size() + m1.b.size()));
  EXPECT_EQ(results[1], 8);
  EXPECT_EQ(results[2], -EBADF);
  // The message has 200,000 bytes and the socket is full: either nothing goes out or only a part.
  EXPECT_TRUE(results[3] == -EAGAIN || (results[3] >= 0 && results[3] < 200000)) << results[3];
  EXPECT_EQ(p1.Drain(), "HTTP/1.1 200 OK\r\n\r\none");
  EXPECT_EQ(p2.Drain(), "head two");

  // The ring is reused round after round.
  for (int round = 0; round < 100; ++round) {
    Message again("r", std::to_string(round));
    sends = {{p1.fd[0], &again.msg}};
    ASSERT_TRUE(ring.SendAll(sends, results));
    ASSERT_EQ(results[0], static_cast<long>(1 + again.b.size()));
    ASSERT_EQ(p1.Drain(), "r" + std::to_string(round));
  }
}

}  // namespace
}  // namespace tavro
