#include "http/HttpWorker.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "http/AsioNames.h"
#include "http/HttpConnection.h"
#include "http/HttpServerShared.h"

namespace tavro {

namespace {

constexpr unsigned kRingEntries = 64;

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

}  // namespace tavro
