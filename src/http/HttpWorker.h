// One worker of the HTTP server: its I/O context, the connections it keeps, the sweep of their
// deadlines and the queue of replies sent at the end of each round; internal to the HTTP server.
// Everything here runs on the worker's own thread; the accepting side (on the first worker's
// thread) only reads and updates the atomic counts, and posts work to the context.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/HttpServerClock.h"
#include "http/HttpServerCore.h"
#include "http/SendRing.h"

namespace tavro {

class Connection;

// Deadlines are enforced by one coarse sweep per worker instead of a timer per operation: a
// request then costs no timer system calls at all.
//
// Replies are not sent the moment they are ready but once the worker has handled every event of
// the current round: on loopback each send that finds the client asleep pays for waking it, and
// sending a round's replies back to back wakes it once instead of once per reply.
struct HttpServerCore::Worker {
  std::list<Connection*> connections;  // destroyed after the context, which may free some
  std::atomic<unsigned> open{0};       // connections handed to this worker and not yet closed
  std::atomic<unsigned> served{0};     // those of them that have sent a whole request
  // Those waiting for a request head; written by the worker's thread only.
  std::atomic<unsigned> waiting{0};
  std::atomic<unsigned> asked{0};  // closings to make room posted to this worker and not yet run
  boost::asio::io_context context{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      context.get_executor()};
  boost::asio::steady_timer sweep{context};
  // Replies waiting for the end of the round; destroyed before the context.
  std::vector<std::shared_ptr<Connection>> unsent;
  std::vector<std::shared_ptr<Connection>> sending;  // the batch being flushed
  std::unique_ptr<SendRing> ring;                    // made on first use, on the worker's thread
  std::vector<SendRing::RingSend> sends;
  std::vector<long> results;
  bool flushPosted = false;

  void StartSweep(Clock::duration interval);
  // Closes the oldest connection waiting for a request head, preferring those that never sent one.
  void EvictOne(const Shared& shared);
  void QueueSend(std::shared_ptr<Connection> connection);
  void Flush();
};

}  // namespace tavro
