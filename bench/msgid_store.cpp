// CheckMsgId for a new and for a known id at 10k, 100k and 1M rows: the station's SQLCipher store
// next to the same store as a plain SQLite file (no password, same statements and settings).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchFigure.h"
#include "link/MessageIdStore.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;

// Multiplying by an odd constant modulo 2^32 scatters consecutive numbers over the whole key
// range, so rows do not arrive in key order, while the last group keeps n itself and so keeps ids
// distinct. Id(1) is 9e3779b1-4a1b-4c2d-8e3f-000000000001 and Id(2) starts with 3c6ef362. The
// result has 36 characters, which fits buf.
std::string Id(long n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08lx-4a1b-4c2d-8e3f-%012lx", n * 2654435761L % 4294967296L, n);
  return buf;
}

std::string Text(const std::string& id) {
  return R"({"Cmd":1,"MessageId":")" + id +
         R"(","cTime":"2026-12-13 09:00:00","Msg":{"paytype":1,"je":"12.50","post_order_no":"4200001234"}})";
}

// Adds rows [from, to) in one transaction, as earlier notifications would have.
void Fill(const std::string& path, const std::string& password, long from, long to) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  // The key has to be set before the first statement touches the file. An empty password skips
  // this and leaves a plain SQLite file.
  if (!password.empty()) sqlite3_key(db, password.data(), static_cast<int>(password.size()));
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // TemBuff must already exist, so main opens and closes a MessageIdStore on the path before
  // calling this.
  sqlite3_prepare_v2(db, "INSERT INTO TemBuff (sGuid, aNr) VALUES (?1, ?2)", -1, &st, nullptr);
  for (long i = from; i < to; ++i) {
    std::string id = Id(i), text = Text(id);
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    // A stepped statement must be reset before new values can be bound to it in the next turn.
    sqlite3_reset(st);
  }
  // Finalized before the close, because sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(st);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  sqlite3_close(db);
}

struct Cost {
  double newUs, knownUs;
};

// Median cost of CheckMsgId on an opened store holding `rows` rows (ids 0..rows-1).
Cost Measure(MessageIdStore& store, long rows, long& nextNew) {
  // The fixed seed makes both stores look up the same sequence of ids at a given size.
  std::mt19937 rng(7);
  std::vector<double> known, fresh;
  for (int i = 0; i < 3000; ++i) {
    std::string id = Id(static_cast<long>(rng() % static_cast<unsigned>(rows)));
    auto t0 = Clock::now();
    if (!store.CheckMsgId(id, "")) throw std::runtime_error("known id counted as new");
    known.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // Each of these calls adds a row, so the store ends slightly larger than `rows`. nextNew belongs
  // to the caller and runs on: 50000000 to 50000149 at the first size, then from 50000150, well
  // above the filled ids, so none repeats.
  for (int i = 0; i < 150; ++i) {
    // Built before the clock starts, so making the strings is not timed.
    std::string id = Id(nextNew++), text = Text(id);
    auto t0 = Clock::now();
    if (store.CheckMsgId(id, text)) throw std::runtime_error("new id counted as repeat");
    fresh.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // Sorts in place and takes the upper middle value: for 150 samples, index 75.
  auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(fresh), median(known)};
}

}  // namespace

int main() {
  try {
    const long sizes[] = {10000, 100000, 1000000};
    const std::string password = "58kjm]{}!7tw";
    std::string dir =
        std::filesystem::temp_directory_path() / ("bench-msgid-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // `filled` is the end of the id range already inserted, and costs[i] belongs to sizes[i].
    struct Side {
      const char* name;
      std::string path, password;
      long filled = 0, nextNew = 50000000;
      std::vector<Cost> costs;
    } sides[] = {{"SQLCipher (ours)", dir + "/Buff.dat", password, 0, 50000000, {}},
                 {"plain SQLite", dir + "/plain.dat", "", 0, 50000000, {}}};
    for (long rows : sizes) {
      for (Side& s : sides) {
        { MessageIdStore create(s.path, s.password); }  // schema and settings
        // Only the missing rows are added: 0 to 9999 first, then 10000 to 99999, then 100000 to
        // 999999.
        Fill(s.path, s.password, s.filled, rows);
        s.filled = rows;
        MessageIdStore store(s.path, s.password);
        // Let the disk settle after the bulk fill, so its write-back does not land on the timings.
        ::sync();
        if (!store.IsOpen()) throw std::runtime_error(store.OpenError());
        s.costs.push_back(Measure(store, rows, s.nextNew));
      }
    }
    std::printf("CheckMsgId, median microseconds (new id: one durable insert; known id: lookup)\n");
    std::printf("%-18s %10s %12s %12s\n", "store", "rows", "new id", "known id");
    // Sums the logarithms of plain time over SQLCipher time, so that exp(logSum / n) is their
    // geometric mean: ratios of 0.5 and 2 average to 1. A result below 1 means SQLCipher is
    // slower.
    double logSum = 0;
    int n = 0;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      for (Side& s : sides) {
        std::printf("%-18s %10ld %12.1f %12.2f\n", s.name, sizes[i], s.costs[i].newUs,
                    s.costs[i].knownUs);
      }
      logSum += std::log(sides[1].costs[i].newUs / sides[0].costs[i].newUs);
      logSum += std::log(sides[1].costs[i].knownUs / sides[0].costs[i].knownUs);
      n += 2;
    }
    for (Side& s : sides) {
      std::printf("growth %-18s known id 10k->100k x%.2f, 100k->1M x%.2f; new id 10k->1M x%.2f\n",
                  s.name, s.costs[1].knownUs / s.costs[0].knownUs,
                  s.costs[2].knownUs / s.costs[1].knownUs, s.costs[2].newUs / s.costs[0].newUs);
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
      // Makes the figure's suffix: 10000 gives 10k, 1000000 gives 1M.
      const std::string rows = sizes[i] >= 1000000 ? std::to_string(sizes[i] / 1000000) + "M"
                                                   : std::to_string(sizes[i] / 1000) + "k";
      const Cost& o = sides[0].costs[i];
      const Cost& p = sides[1].costs[i];
      tavro::bench::PrintFigure(("msgid_store.new_" + rows).c_str(), o.newUs, "us",
                                tavro::bench::Ref(p.newUs, "us", "plain SQLite"),
                                p.newUs / o.newUs);
      tavro::bench::PrintFigure(("msgid_store.known_" + rows).c_str(), o.knownUs, "us",
                                tavro::bench::Ref(p.knownUs, "us", "plain SQLite"),
                                p.knownUs / o.knownUs);
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "msgid_store: ratio %.2f (reference: plain SQLite, unencrypted, same settings; "
        "geometric mean over new and known ids at 10k/100k/1M rows)\n",
        std::exp(logSum / n));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_msgid_store: %s\n", e.what());
    return 1;
  }
}
