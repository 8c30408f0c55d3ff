// Sends on several sockets with one system call (an io_uring of the worker's own). Each send on
// loopback may wake the client, and a woken client usually takes the processor at the end of that
// call: one call for a whole round of replies lets the client find them all at once instead of
// taking turns with the server reply by reply.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct io_uring_sqe;
struct io_uring_cqe;

namespace tavro {

class SendRing {
 public:
  // Sets up a ring of `entries` sends. Where the kernel refuses (too old, or forbidden by a
  // sandbox), Usable() is false and the caller sends one by one.
  explicit SendRing(unsigned entries);
  ~SendRing();
  SendRing(const SendRing&) = delete;
  SendRing& operator=(const SendRing&) = delete;

  bool Usable() const { return fd_ >= 0; }
  unsigned Capacity() const { return entries_; }

  // Sends each message on its socket without waiting for room (MSG_DONTWAIT | MSG_NOSIGNAL):
  // results[i] becomes the bytes sent for sends[i] or -errno. At most Capacity() sends. The
  // messages and their buffers are only read during the call. False, with nothing sent, when
  // the ring failed; it is then no longer usable.
  struct RingSend {
    int fd;
    const msghdr* msg;
  };
  bool SendAll(const std::vector<RingSend>& sends, std::vector<long>& results);

 private:
  void Release();

  int fd_ = -1;
  unsigned entries_ = 0;
  void* sqRing_ = nullptr;
  std::size_t sqRingSize_ = 0;
  void* cqRing_ = nullptr;
  std::size_t cqRingSize_ = 0;
  void* sqesMap_ = nullptr;
  std::size_t sqesSize_ = 0;
  unsigned* sqTail_ = nullptr;
  unsigned sqMask_ = 0;
  unsigned* sqArray_ = nullptr;
  unsigned* cqHead_ = nullptr;
  unsigned* cqTail_ = nullptr;
  unsigned cqMask_ = 0;
  ::io_uring_sqe* sqes_ = nullptr;
  ::io_uring_cqe* cqes_ = nullptr;
};

}  // namespace tavro
