#include "http/SendRing.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavro {

namespace {

int RingSetup(unsigned entries, io_uring_params& p) {
  return static_cast<int>(syscall(__NR_io_uring_setup, entries, &p));
}

int RingEnter(int fd, unsigned toSubmit, unsigned minComplete) {
  return static_cast<int>(
      syscall(__NR_io_uring_enter, fd, toSubmit, minComplete, IORING_ENTER_GETEVENTS, nullptr, 0));
}

template <typename T>
T* At(void* base, unsigned offset) {
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

}  // namespace

SendRing::SendRing(unsigned entries) {
  io_uring_params p{};
  // Keep submitting after a send that fails, and do the completion work at the next call
  // instead of interrupting the worker for it.
  p.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN;
  fd_ = RingSetup(entries, p);
  if (fd_ < 0 && errno == EINVAL) {  // a kernel without those flags
    p = io_uring_params{};
    fd_ = RingSetup(entries, p);
  }
  if (fd_ < 0) return;
  entries_ = p.sq_entries;
  sqRingSize_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
  cqRingSize_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
  bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
  if (single) sqRingSize_ = cqRingSize_ = std::max(sqRingSize_, cqRingSize_);
  auto map = [this](std::size_t size, off_t offset) -> void* {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, offset);
    return at == MAP_FAILED ? nullptr : at;
  };
  sqesSize_ = p.sq_entries * sizeof(io_uring_sqe);
  sqRing_ = map(sqRingSize_, IORING_OFF_SQ_RING);
  if (sqRing_) cqRing_ = single ? sqRing_ : map(cqRingSize_, IORING_OFF_CQ_RING);
  if (cqRing_) sqesMap_ = map(sqesSize_, IORING_OFF_SQES);
  if (!sqesMap_) {
    Release();
    return;
  }
  sqTail_ = At<unsigned>(sqRing_, p.sq_off.tail);
  sqMask_ = *At<unsigned>(sqRing_, p.sq_off.ring_mask);
  sqArray_ = At<unsigned>(sqRing_, p.sq_off.array);
  cqHead_ = At<unsigned>(cqRing_, p.cq_off.head);
  cqTail_ = At<unsigned>(cqRing_, p.cq_off.tail);
  cqMask_ = *At<unsigned>(cqRing_, p.cq_off.ring_mask);
  sqes_ = static_cast<io_uring_sqe*>(sqesMap_);
  cqes_ = At<io_uring_cqe>(cqRing_, p.cq_off.cqes);
}

SendRing::~SendRing() {
  Release();
}

void SendRing::Release() {
  if (sqesMap_) munmap(sqesMap_, sqesSize_);
  if (cqRing_ && cqRing_ != sqRing_) munmap(cqRing_, cqRingSize_);
  if (sqRing_) munmap(sqRing_, sqRingSize_);
  sqesMap_ = cqRing_ = sqRing_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SendRing::SendAll(const std::vector<RingSend>& sends, std::vector<long>& results) {
  const unsigned n = static_cast<unsigned>(sends.size());
  // -ECANCELED: not sent, the caller sends it itself.
  results.assign(n, -ECANCELED);
  if (fd_ < 0 || n == 0 || n > entries_) return fd_ >= 0;
  const unsigned tail = *sqTail_;  // only this thread adds entries
  for (unsigned i = 0; i < n; ++i) {
    unsigned idx = (tail + i) & sqMask_;
    io_uring_sqe& e = sqes_[idx];
    std::memset(&e, 0, sizeof e);
    e.opcode = IORING_OP_SENDMSG;
    e.fd = sends[i].fd;
    e.addr = reinterpret_cast<uint64_t>(sends[i].msg);
    e.len = 1;
    // Never wait for room: a send that cannot go out whole now is finished by the caller.
    e.msg_flags = MSG_DONTWAIT | MSG_NOSIGNAL;
    e.user_data = i;
    sqArray_[idx] = idx;
  }
  __atomic_store_n(sqTail_, tail + n, __ATOMIC_RELEASE);

  unsigned submitted = 0, reaped = 0;
  bool usable = true;
  while (reaped < n) {
    // Submit first (the sends complete within the call), then wait for any that did not.
    unsigned toSubmit = usable ? n - submitted : 0;
    int r = RingEnter(fd_, toSubmit, toSubmit > 0 ? 0 : submitted - reaped);
    if (r < 0 && errno != EINTR) usable = false;
    if (r == 0 && toSubmit > 0) usable = false;
    if (r > 0 && toSubmit > 0) submitted += static_cast<unsigned>(r);
    unsigned head = *cqHead_;
    unsigned cqTail = __atomic_load_n(cqTail_, __ATOMIC_ACQUIRE);
    for (; head != cqTail; ++head) {
      const io_uring_cqe& c = cqes_[head & cqMask_];
      if (c.user_data < n) results[c.user_data] = c.res;
      ++reaped;
    }
    __atomic_store_n(cqHead_, head, __ATOMIC_RELEASE);
    // Entries the kernel did not take stay -ECANCELED; those it took are always waited for, as
    // their messages must stay valid until they are done.
    if (!usable && reaped >= submitted) break;
  }
  if (!usable) {
    // Unsubmitted entries would go out with a later call: there is none.
    Release();
  }
  return usable;
}

}  // namespace tavro
