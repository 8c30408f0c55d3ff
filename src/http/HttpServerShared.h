// What the HTTP server shares with its workers and their connections: the options, the handler
// and the counts of all connections together; internal to the HTTP server. Set up by the
// server's constructor before any thread starts, then read on every worker thread; the counts
// are atomic, as the accepting side and every worker change them.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "http/HttpServerClock.h"
#include "http/HttpServerCore.h"

namespace tavro {

struct HttpServerCore::Shared {
  HttpServerOptions options;
  HttpRequestHandler handler;
  Clock::duration sweepInterval;
  int descriptorCeiling = INT_MAX;  // accepted descriptors from here on are closed at once
  mutable std::atomic<unsigned> connections{0};
  mutable std::atomic<std::size_t> bodyBytes{0};  // held by requests not yet answered
  // Connections to be closed to make room, asked for and not yet gone.
  mutable std::atomic<unsigned> evicting{0};
  // Connections holding a descriptor at or past the ceiling (let in while room was made).
  mutable std::atomic<unsigned> pastCeiling{0};
  mutable std::atomic<uint64_t> evicted{0};
};

}  // namespace tavro
