// Notification round trip over loopback: the billing-server simulator writes a MsgNotify, the
// connection thread hands it to the handler (which acknowledges it, as the station's does).
// The thread waking on events next to the same thread with the fixed 100 ms sleeps per pass.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/FreePort.h"
#include "BenchFigure.h"
#include "base/ExeFolder.h"
#include "link/BillingLink.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// C linkage ties this declaration to the C library's variable despite the enclosing namespace; the
// simulator inherits our environment through it.
extern "C" char** environ;

bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The simulator with its standard input on a pipe and its output discarded.
class Sim {
 public:
  Sim() : port_(tavro::test::FreeLoopbackPort()) {
    int p[2];
    // Close-on-exec keeps both original pipe ends out of the child; only the copy made on
    // descriptor 0 survives. If the child inherited the write end, closing ours would never give
    // it end of input.
    if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string exe = ExeFolder() + "../tavro-billing-sim";
    std::string port = std::to_string(port_);
    char* argv[] = {exe.data(), const_cast<char*>("--port"), port.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start " + exe);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(p[0]);
    in_ = p[1];
    // Up to 500 tries 10 ms apart, so about 5 s. Running out of tries raises no error here; Run
    // then fails while waiting for the connection.
    for (int i = 0; i < 500 && !CanConnect(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~Sim() {
    // The wait comes after the signal and reaps the child, so one simulator is gone before the
    // next Run starts another.
    close(in_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int Port() const { return port_; }
  void Write(const std::string& text) {
    // A pipe may take only part of a large text, so the rest is offered again from where the last
    // write stopped.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(in_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to simulator");
      done += static_cast<size_t>(n);
    }
  }

 private:
  int port_;
  pid_t pid_ = -1;
  int in_ = -1;
};

class Connected : public ConnectionStateSink {
 public:
  void OnConnectionState(tavro::ConnectionState connection) override {
    std::lock_guard lock(m);
    state = tavro::NumberOf(connection);
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return state == 1; });
  }
  std::mutex m;
  std::condition_variable cv;
  int state = 0;
};

std::string Notify(int seq) {
  return R"({"Cmd":1,"MessageId":"bench-)" + std::to_string(seq) +
         R"(","cTime":"2026-12-13 09:00:00","Msg":{"paytype":1,"je":"12.50","post_order_no":"4200001234"}})"
         "\n";
}

struct Figures {
  double p50Ms, p99Ms, perSecond;
};

// The locals the handler uses are declared before `link`, so they are destroyed after it. Both
// percentiles index into `lat`, so latencySamples must be at least 1.
Figures Run(bool waitOnEvents, int latencySamples, int burst) {
  Sim sim;
  Connected sink;
  LinkTimings t;  // the station's timings
  t.waitOnEvents = waitOnEvents;
  std::mutex m;
  std::condition_variable cv;
  int handled = 0;
  Clock::time_point last;
  BillingLink link(
      &sink,
      [&](MemoryStream& s, const FrameHeader& h) {
        if (h.Msg_Id != MsgNotify) return;
        std::string text;
        ReadStreamStr(s, text);
        // Taken before the acknowledgement and before the mutex, so neither sending the reply nor
        // waiting for the lock counts towards this notification's latency.
        auto now = Clock::now();
        link.SendMsgId(text.substr(text.find("bench-"), 12));
        std::lock_guard lock(m);
        ++handled;
        last = now;
        cv.notify_all();
      },
      "127.0.0.1", sim.Port(), t);
  link.Start();
  if (!sink.Wait()) throw std::runtime_error("no connection to the simulator");

  std::mt19937 rng(42);
  std::vector<double> lat;
  for (int i = 0; i < latencySamples; ++i) {
    // The pause of 0 to 19 ms varies where in the thread's pass a notification lands; the fixed
    // seed gives both modes the same sequence.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
    // Held from reading the counter until wait_for releases it, so the handler cannot count this
    // notification before `before` is taken. wait_for returns with the lock held again, which also
    // covers reading `last`.
    std::unique_lock lock(m);
    int before = handled;
    auto t0 = Clock::now();
    sim.Write(Notify(i));
    if (!cv.wait_for(lock, 10s, [&] { return handled > before; })) {
      throw std::runtime_error("notification lost");
    }
    lat.push_back(std::chrono::duration<double, std::milli>(last - t0).count());
  }
  std::sort(lat.begin(), lat.end());

  std::string all;
  // Numbering from 100000 keeps these ids apart from those of the latency samples. The text is
  // built before the clock starts.
  for (int i = 0; i < burst; ++i) all += Notify(100000 + i);
  std::unique_lock lock(m);
  int before = handled;
  auto t0 = Clock::now();
  // The lock must be free during the write: 10000 notifications are over 1 MB, more than a pipe
  // holds by default, so Write can block until the simulator reads on. A handler stuck on the
  // mutex meanwhile could stall the whole chain.
  lock.unlock();
  sim.Write(all);
  lock.lock();
  if (!cv.wait_for(lock, 120s, [&] { return handled >= before + burst; })) {
    throw std::runtime_error("burst not delivered");
  }
  // Ends at the last handled notification, not when this thread wakes up. 10000 in 2 s would be
  // 5000 per second.
  double secs = std::chrono::duration<double>(last - t0).count();
  return {lat[lat.size() / 2], lat[std::min(lat.size() - 1, lat.size() * 99 / 100)], burst / secs};
}

}  // namespace

int main() {
  // Catching here makes the stack unwind, so Sim's destructor stops the simulator even when a Run
  // fails.
  try {
    std::printf("notification round trip (simulator -> handler), loopback\n");
    Figures ours = Run(true, 400, 10000);
    std::printf("  wait on events : p50 %.3f ms  p99 %.3f ms  %.0f notifications/s\n", ours.p50Ms,
                ours.p99Ms, ours.perSecond);
    // Far fewer samples, as each may sit through the sleeps. With 30 of them p50 is index 15 and
    // p99 is index 29, the slowest one.
    Figures fixed = Run(false, 30, 30);
    std::printf("  fixed 100 ms   : p50 %.3f ms  p99 %.3f ms  %.1f notifications/s\n", fixed.p50Ms,
                fixed.p99Ms, fixed.perSecond);
    // Only printed: a missed goal does not change the exit code.
    std::printf("  goal: p50 <= 2 ms and >= 2000 notifications/s: %s\n",
                ours.p50Ms <= 2 && ours.perSecond >= 2000 ? "met" : "NOT met");
    // Lower is better for latency, so the reference is divided by ours: 50 ms against 0.5 ms gives
    // 100. The rate below is divided the other way round.
    tavro::bench::PrintFigure("link_notify.p50", ours.p50Ms, "ms",
                              tavro::bench::Ref(fixed.p50Ms, "ms", "fixed 100 ms sleeps"),
                              fixed.p50Ms / ours.p50Ms);
    tavro::bench::PrintFigure("link_notify.rate", ours.perSecond, "/s",
                              tavro::bench::Ref(fixed.perSecond, "/s", "fixed 100 ms sleeps"),
                              ours.perSecond / fixed.perSecond);
    std::printf(
        "link_notify: ratio %.1f (reference: the same thread with fixed 100 ms sleeps, "
        "notifications/s)\n",
        ours.perSecond / fixed.perSecond);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_link_notify: %s\n", e.what());
    return 1;
  }
}
