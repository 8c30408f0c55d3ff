// A café's day compressed into a few minutes: the real station under the package's launcher, under
// a private X server, against the billing-server simulator (which delivers again what was not
// acknowledged), playing on a sound card drained at a fixed pace. Over the day: payments at a
// random pace and in bursts, SIGKILLs (some inside a payment's own voice), link flaps, a 20 s
// outage of the billing server, a flood of idle connections to the command server, and an
// advertiser's frame of another origin trying the page functions every second. At the end: every
// payment heard to its end (twice only around a kill) and acknowledged, no foreign call got
// through, and the last station's memory and descriptors where they were after its start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../launcher/LauncherRun.h"
#include "../station_gui/StationFixture.h"
#include "FreePort.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "VoiceTestSupport.h"
#include "base/IniFile.h"
#include "base/Json.h"
#include "link/Frame.h"
#include "voice/AmountReading.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Eventually;
using test::LauncherRun;
using test::PacedSoundCard;
using test::ReadFile;
using test::Samples;
using test::SimProcess;

// The card plays four times a real card's pace: an announcement lasts about 3.8 s at a real
// card's pace, so 120 of them alone would take longer than the day may. The player still blocks
// on the card as on a real one, so kills still land inside announcements.
constexpr int kPace = 4;
constexpr int kBytesPerSecond = 44100 * kPace;
constexpr int kBurst = 20;
constexpr int kFloodConnections = 5000;

std::vector<size_t> Positions(const std::string& haystack, const std::string& needle) {
  std::vector<size_t> at;
  for (size_t p = haystack.find(needle); p != std::string::npos;
       p = haystack.find(needle, p + needle.size()))
    at.push_back(p);
  return at;
}

size_t Count(const std::string& haystack, const std::string& needle) {
  return Positions(haystack, needle).size();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Parent of every living process, from /proc.
std::map<pid_t, pid_t> Parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name)), parent = 0;
    char state = 0;
    if (test::ProcessStat(pid, parent, state) && state != 'Z') parents[pid] = parent;
  }
  return parents;
}

// `root` and every process below it (the station's web and network processes).
std::vector<pid_t> Tree(pid_t root) {
  const auto parents = Parents();
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

// Memory of a process tree from each process's smaps_rollup, in kB.
struct TreeMemory {
  long pss = 0;       // proportional set size: shared pages split among those mapping them
  long pssAnon = 0;   // of it, the heaps and stacks
  long pssFile = 0;   // of it, mapped files (libraries, fonts)
  long pssShmem = 0;  // of it, shared memory (the station and its web processes draw through it)
  std::string parts;  // each process's name and PSS
};

long RollupField(const std::string& rollup, const std::string& name) {
  const size_t at = rollup.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::stol(rollup.substr(at + name.size() + 2));
}

TreeMemory Memory(pid_t root) {
  TreeMemory m;
  for (pid_t pid : Tree(root)) {
    std::string rollup, comm;
    try {
      rollup = ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
      comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
    } catch (const std::exception&) {
      continue;
    }
    const long pss = RollupField(rollup, "Pss");
    m.pss += pss;
    m.pssAnon += RollupField(rollup, "Pss_Anon");
    m.pssFile += RollupField(rollup, "Pss_File");
    m.pssShmem += RollupField(rollup, "Pss_Shmem");
    m.parts += " " + comm.substr(0, comm.find('\n')) + "=" + std::to_string(pss);
  }
  return m;
}

std::string Describe(const TreeMemory& m) {
  return std::to_string(m.pss) + " kB (anon " + std::to_string(m.pssAnon) + ", file " +
         std::to_string(m.pssFile) + ", shmem " + std::to_string(m.pssShmem) + ";" + m.parts + ")";
}

int OpenDescriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A web server of another origin for the advertiser's frame: python's http.server on a loopback
// address of its own; every request is a line of its log (the frame reports there).
class ForeignServer {
 public:
  ForeignServer(const std::string& address, const std::string& folder, const std::string& log)
      : port_(test::FreeLoopbackPort()), log_(log) {
    // Everything the child needs is made before fork: between fork and exec it only calls what
    // is safe there.
    std::vector<std::string> argv{
        "/usr/bin/python3", "-u",    "-m",          "http.server", std::to_string(port_),
        "--bind",           address, "--directory", folder};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(125);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    origin_ = "http://" + address + ":" + std::to_string(port_);
  }
  ~ForeignServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;
  const std::string& Origin() const { return origin_; }
  std::string Log() const { return fs::exists(log_) ? ReadFile(log_) : ""; }

 private:
  int port_;
  std::string log_, origin_;
  pid_t pid_ = -1;
};

struct DayPayment {
  std::string id, je;
  int paytype = 1;
  std::string voice;  // what the card receives for its own announcement
};

class StationDay : public test::StationFixture {
 protected:
  static void SetUpTestSuite() { StartDisplay("1600x1000x24"); }
  static void TearDownTestSuite() { StopDisplay(); }

  void TearDown() override {
    launcher_.reset();  // stops the launcher, then kills its station
    for (pid_t pid : test::Processes(0, Exe())) kill(pid, SIGKILL);
    StationFixture::TearDown();
  }

  std::string Exe() const { return fs::weakly_canonical(dir_ / "tavro").string(); }
  std::string LauncherOutput() const { return dir_ / "launcher.out"; }
  std::string VoiceFile(const std::string& name) const { return voice_->Path() + "swav/" + name; }

  void StartLauncher() {
    const std::string d = dir_.Path();
    launcher_ = std::make_unique<LauncherRun>(LauncherRun::Options{
        dir_ / "tavro",
        {},
        LauncherOutput(),
        {{"XDG_RUNTIME_DIR", d}, {"HOME", d}, {"ALSA_CONFIG_PATH", card_.ConfigPath()}}});
  }

  // The launcher's one station process, 0 while there is none.
  pid_t StationPid() const {
    if (!launcher_) return 0;
    auto found = launcher_->Children(Exe());
    return found.size() == 1 ? found[0] : 0;
  }

  size_t PageLoads() { return Count(Log(), "page-loaded"); }

  std::string Diagnostics() {
    std::string log = Log();
    if (log.size() > 6000) log = "…" + log.substr(log.size() - 6000);
    return "\nstation log (end):\n" + log + "\nlauncher:\n" +
           (fs::exists(LauncherOutput()) ? ReadFile(LauncherOutput()) : "");
  }

  // Waits for a station other than `previous` with its page loaded once more than `loads` and
  // logged in on the billing server after simulator line `mark`; returns it, or 0.
  pid_t WaitUp(pid_t previous, size_t loads, size_t mark) {
    pid_t pid = 0;
    if (!Eventually(
            [&] {
              pid = StationPid();
              return pid != 0 && pid != previous;
            },
            30s))
      return 0;
    if (!Eventually([&] { return PageLoads() > loads; }, 90s)) return 0;
    if (!sims_.back()->WaitFor(test::IsFrame(MsgStationLogin), mark, 60s)) return 0;
    return pid;
  }

  std::string PaymentText(const DayPayment& p) const {
    return R"({"Cmd":1,"MessageId":")" + p.id + R"(","cTime":"2026-12-13 12:00:00",)" +
           R"("Msg":{"paytype":)" + std::to_string(p.paytype) + R"(,"je":")" + p.je +
           R"(","post_order_no":")" + p.id + R"("}})";
  }

  // A new payment with an amount no other payment of its pay type reads the same way, so that its
  // announcement is a sample sequence of its own; sent unless the billing server is down.
  size_t NewPayment() {
    DayPayment p;
    p.id = "day-" + std::to_string(payments_.size() + 1);
    p.paytype = static_cast<int>(rng_() % 2) + 1;
    std::string key;
    do {
      p.je = std::to_string(rng_() % 199 + 1) + "." + std::to_string(rng_() % 9 + 1) +
             (rng_() % 4 == 0 ? "5" : "0");
      key = std::to_string(p.paytype) + AmountReadingString(p.je);
    } while (!readings_.insert(key).second);
    p.voice = Samples(VoiceFile(p.paytype == 1 ? "微信支付.wav" : "支付宝支付.wav"));
    for (const std::string& f : AmountFiles(p.je)) p.voice += Samples(VoiceFile(f));
    p.voice += Samples(VoiceFile("元.wav"));
    payments_.push_back(p);
    if (!outage_) sims_.back()->Send(PaymentText(p));
    return payments_.size() - 1;
  }

  // `n` payments at a random pace, a cashier's afternoon: mostly a second or less apart.
  void Singles(int n) {
    std::exponential_distribution<double> gap(1.0 / 0.6);
    for (int i = 0; i < n; ++i) {
      NewPayment();
      std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(gap(rng_), 0.1, 2.0)));
    }
  }

  void Burst() {
    for (int i = 0; i < kBurst; ++i) NewPayment();
    ++bursts_;
  }

  // Message ids the station acknowledged to any simulator of the day, and the number of acks.
  std::set<std::string> Acknowledged(size_t* acks = nullptr) {
    std::set<std::string> ids;
    size_t n = 0;
    for (const auto& sim : sims_)
      for (const Json& j : sim->Lines())
        if (test::IsFrame(MsgNotify)(j) && j.contains("fields")) {
          ids.insert(JsonText(j["fields"], "MessageId"));
          ++n;
        }
    if (acks) *acks = n;
    return ids;
  }

  // SIGKILL to the station; waits until the launcher has brought it back.
  void Kill(const char* how) {
    const pid_t pid = StationPid();
    ASSERT_NE(pid, 0) << Diagnostics();
    const size_t loads = PageLoads(), mark = sims_.back()->LineCount();
    killOffsets_.push_back(card_.BytesPlayed());
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ++kills_;
    std::printf("kill %d (%s) at %.1f s, %zu payments sent\n", kills_, how,
                std::chrono::duration<double>(Clock::now() - dayStart_).count(), payments_.size());
    ASSERT_NE(WaitUp(pid, loads, mark), 0) << "not back after kill " << kills_ << Diagnostics();
  }

  // A payment sent while the card is silent, and the station killed once the card has played a
  // random part of that payment's own voice (past the chime).
  void KillInItsVoice() {
    ASSERT_TRUE(card_.WaitQuiet(500ms, 120s)) << "the card never fell silent";
    const size_t base = card_.BytesPlayed();
    const size_t i = NewPayment();
    std::uniform_real_distribution<double> part(0.25, 0.75);
    const size_t target =
        base + chime_.size() + static_cast<size_t>(payments_[i].voice.size() * part(rng_));
    // Polled closely: a whole announcement lasts under a second on this card.
    const auto until = Clock::now() + 30s;
    while (card_.BytesPlayed() < target && Clock::now() < until) std::this_thread::sleep_for(2ms);
    ASSERT_GE(card_.BytesPlayed(), target) << payments_[i].id << " was not played" << Diagnostics();
    Kill(("inside the voice of " + payments_[i].id).c_str());
  }

  // The billing server drops the connection; the station logs in again, at once unless its link
  // has had no connection that lived a minute since its last outage: then on the back-off
  // schedule, at most 30 s (and a fifth of jitter) later.
  void Flap() {
    const size_t mark = sims_.back()->LineCount();
    sims_.back()->Send("!close");
    ++flaps_;
    ASSERT_TRUE(sims_.back()->WaitFor(test::IsFrame(MsgStationLogin), mark, 50s))
        << "no login after a flap" << Diagnostics();
  }

  std::string CommandServerAnswer() {
    try {
      return test::RunCommand("curl -s -m 5 -d '{\"Cmd\":1}' http://" + addr_ + ":8001/root/");
    } catch (const std::exception&) {
      return "";
    }
  }

  PacedSoundCard card_{kBytesPerSecond};
  std::vector<std::unique_ptr<SimProcess>> sims_;  // the day's billing servers, the current last
  std::unique_ptr<LauncherRun> launcher_;
  std::mt19937 rng_;
  std::vector<DayPayment> payments_;
  std::set<std::string> readings_;
  std::string chime_;
  std::vector<size_t> killOffsets_;  // card bytes played at each kill
  bool outage_ = false;
  int kills_ = 0, bursts_ = 0, flaps_ = 0;
  Clock::time_point dayStart_ = Clock::now();
};

TEST_F(StationDay, ACafesDayUnderTheLauncher) {
  unsigned seed = 20261213;
  if (const char* s = std::getenv("TAVRO_DAY_SEED")) seed = static_cast<unsigned>(std::stoul(s));
  std::printf("seed %u (TAVRO_DAY_SEED=%u repeats this day)\n", seed, seed);
  rng_.seed(seed);
  chime_ = Samples(VoiceFile("叮咚.wav"));

  // The café's page with an advertiser's frame from another loopback address.
  const std::string d = dir_.Path();
  std::random_device rd;
  const std::string foreignAddress = "127." + std::to_string(rd() % 200 + 20) + "." +
                                     std::to_string(rd() % 250 + 1) + "." +
                                     std::to_string(rd() % 250 + 1);
  test::TempDir foreignFolder;
  fs::copy_file(test::SourceDir() + "/tests/station_day/ForeignFrame.html",
                foreignFolder / "ForeignFrame.html");
  ForeignServer foreign(foreignAddress, foreignFolder.Path(), d + "foreign.log");
  ASSERT_TRUE(Eventually(
      [&] {
        try {
          test::RunCommand("curl -sf -m 2 -o /dev/null " + foreign.Origin() + "/ForeignFrame.html");
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      20s))
      << foreign.Log();
  std::string page = ReadFile(test::SourceDir() + "/tests/station_day/CafePage.html");
  page = Replace(page, "@FOREIGN_ORIGIN@", foreign.Origin());
  page = Replace(page, "@FOREIGN@", foreign.Origin() + "/ForeignFrame.html");
  test::WriteFile(d + "CafePage.html", page);
  WriteIniString(dir_ / "SetConfig.ini", "con", "httpurl", "file://" + d + "CafePage.html");

  sims_.push_back(std::make_unique<SimProcess>(
      8885, std::vector<std::string>{"--listen", addr_, "--redeliver"}));
  dayStart_ = Clock::now();

  // The launcher restarts a station at most 5 times in 10 minutes, then gives up by design (a
  // station that keeps crashing must not loop for ever), and this day packs eight kills into a
  // few minutes. So the day has a shift change, as a café's day has: after four kills the cashier
  // logs out (SIGTERM to the launcher) and the next one logs in (a new launcher), which takes
  // four more. Each launcher so restarts four times, and any abnormal end beyond the test's own
  // kills would show as an extra restart.
  StartLauncher();
  pid_t station = WaitUp(0, 0, 0);
  ASSERT_NE(station, 0) << "the station did not come up" << Diagnostics();
  std::printf("station up after %.1f s\n",
              std::chrono::duration<double>(Clock::now() - dayStart_).count());

  // ---- morning: the first launcher
  Singles(8);
  ASSERT_NO_FATAL_FAILURE(KillInItsVoice());
  Singles(6);
  Burst();
  std::this_thread::sleep_for(1500ms);  // part recorded and acknowledged, most still to be heard
  ASSERT_NO_FATAL_FAILURE(Kill("inside a burst"));
  ASSERT_NO_FATAL_FAILURE(Flap());
  Singles(6);
  ASSERT_NO_FATAL_FAILURE(KillInItsVoice());
  Singles(4);
  ASSERT_NO_FATAL_FAILURE(KillInItsVoice());

  // ---- shift change: a logout ends the launcher and its station normally
  ASSERT_TRUE(card_.WaitQuiet(1500ms, 120s));
  {
    const size_t loads = PageLoads(), mark = sims_.back()->LineCount();
    launcher_->Signal(SIGTERM);
    EXPECT_EQ(launcher_->Wait(40s), 0) << Diagnostics();
    launcher_.reset();
    StartLauncher();
    station = WaitUp(0, loads, mark);
    ASSERT_NE(station, 0) << "the second launcher's station did not come up" << Diagnostics();
  }

  // ---- afternoon: the second launcher
  Singles(5);
  NewPayment();
  ASSERT_NO_FATAL_FAILURE(Kill("as a payment arrives"));
  Burst();
  ASSERT_NO_FATAL_FAILURE(Flap());
  Singles(5);
  ASSERT_NO_FATAL_FAILURE(KillInItsVoice());
  Singles(4);
  ASSERT_NO_FATAL_FAILURE(KillInItsVoice());
  Singles(2);
  ASSERT_NO_FATAL_FAILURE(Kill("between payments"));
  Singles(2);

  // ---- evening: the last station, measured after its start and at the end of the day
  station = StationPid();
  ASSERT_NE(station, 0);
  ASSERT_TRUE(card_.WaitQuiet(2s, 180s));
  std::this_thread::sleep_for(6s);  // the last alerts close (5 s)
  const TreeMemory memoryBefore = Memory(station);
  const int fdsBefore = OpenDescriptors(station);
  std::printf("last station %d after its start: PSS %s, %d descriptors\n", station,
              Describe(memoryBefore).c_str(), fdsBefore);
  auto memoryNow = [&](const char* when) {
    std::printf("  %s: PSS %s, %d descriptors\n", when, Describe(Memory(station)).c_str(),
                OpenDescriptors(station));
  };

  Singles(5);

  // A flood of idle connections to the command server, held while payments arrive.
  size_t floodOpened = 0, floodRefused = 0;
  {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    ASSERT_GE(lim.rlim_cur, static_cast<rlim_t>(kFloodConnections + 200))
        << "descriptor limit too low for the flood";
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8001);
    inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr);
    std::vector<int> flood;
    for (int i = 0; i < kFloodConnections; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ASSERT_GE(s, 0);
      if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS) {
        flood.push_back(s);
      } else {
        close(s);
      }
    }
    const size_t reportsBefore = Count(Log(), "foreign-report");
    const std::set<std::string> ackedBefore = Acknowledged();
    const size_t first = payments_.size();
    Singles(5);  // the billing link and the page go on meanwhile
    EXPECT_TRUE(Eventually(
        [&] {
          const auto acked = Acknowledged();
          for (size_t i = first; i < payments_.size(); ++i)
            if (!acked.count(payments_[i].id)) return false;
          return true;
        },
        60s))
        << "payments during the flood not acknowledged" << Diagnostics();
    EXPECT_TRUE(Eventually([&] { return Count(Log(), "foreign-report") > reportsBefore + 2; }, 30s))
        << "the page stopped during the flood" << Diagnostics();
    // What the station did with them: open ones are writable and not at their end; the ones
    // beyond its limit it closed at once.
    std::vector<pollfd> polls;
    for (int s : flood) polls.push_back({s, POLLIN | POLLOUT, 0});
    poll(polls.data(), polls.size(), 0);
    for (const pollfd& p : polls) {
      if (p.revents & (POLLIN | POLLHUP | POLLERR))
        ++floodRefused;
      else if (p.revents & POLLOUT)
        ++floodOpened;
    }
    for (int s : flood) close(s);
  }
  std::string answer;
  EXPECT_TRUE(Eventually(
      [&] {
        answer = CommandServerAnswer();
        return answer == R"({"wbacc":"a1","Result":1})";
      },
      40s))
      << "the command server does not answer after the flood: " << answer << Diagnostics();
  memoryNow("after the flood");
  ASSERT_NO_FATAL_FAILURE(Flap());

  // A 20 s outage of the billing server. What it had not seen acknowledged it keeps and sends
  // again to the server that comes back, with the payments that came in meanwhile.
  {
    const auto outageStart = Clock::now();
    sims_.back()->Stop();
    outage_ = true;
    Singles(5);
    std::this_thread::sleep_until(outageStart + 20s);
    sims_.push_back(std::make_unique<SimProcess>(
        8885, std::vector<std::string>{"--listen", addr_, "--redeliver"}));
    outage_ = false;
    const auto acked = Acknowledged();
    int resent = 0;
    for (const DayPayment& p : payments_)
      if (!acked.count(p.id)) {
        sims_.back()->Send(PaymentText(p));
        ++resent;
      }
    std::printf("outage of %.1f s: %d payments sent again to the new billing server\n",
                std::chrono::duration<double>(Clock::now() - outageStart).count(), resent);
    ASSERT_TRUE(sims_.back()->WaitFor(test::IsFrame(MsgStationLogin), 0, 60s))
        << "no login after the outage" << Diagnostics();
  }
  memoryNow("after the outage");
  Burst();
  Singles(5);

  // ---- closing time
  size_t acks = 0;
  std::set<std::string> acked;
  EXPECT_TRUE(Eventually(
      [&] {
        acked = Acknowledged(&acks);
        return std::all_of(payments_.begin(), payments_.end(),
                           [&](const DayPayment& p) { return acked.count(p.id) > 0; });
      },
      120s))
      << Diagnostics();
  ASSERT_TRUE(card_.WaitQuiet(3s, 240s)) << "still playing";
  std::this_thread::sleep_for(5s);  // the last alerts close
  EXPECT_EQ(StationPid(), station) << "the last station did not last the day" << Diagnostics();
  const TreeMemory memoryAfter = Memory(station);
  int fdsAfter = OpenDescriptors(station);
  // The flood's connections are gone once the station has seen them closed.
  Eventually(
      [&] {
        fdsAfter = OpenDescriptors(station);
        return std::abs(fdsAfter - fdsBefore) <= 8;
      },
      30s);
  const std::string played = card_.Capture();
  const std::string log = Log();
  const std::string launcherOut = ReadFile(LauncherOutput());

  // The end of the day: a logout ends the station normally.
  launcher_->Signal(SIGTERM);
  EXPECT_EQ(launcher_->Wait(40s), 0) << Diagnostics();
  const double dayLength = std::chrono::duration<double>(Clock::now() - dayStart_).count();

  // ---- judging
  // Heard: a payment's announcement is its pay word, its amount read digit by digit and 元, as
  // samples; each payment's pay type and amount reading differ from every other's, and a pay word
  // is only ever played right after the chime, so the sequence occurs in the capture exactly where
  // that payment was heard to its end (a voice cut by a kill is not whole, a repeat only chimes).
  // Twice is allowed only when a kill fell at the end of its first hearing: played, but killed
  // before the station could mark it heard (the card's buffer and the store's write lie between).
  const size_t killSlackBefore = kBytesPerSecond;  // 1 s of the card
  const size_t killSlackAfter = 65536;             // what the card still held at the kill
  int heard = 0, heardTwice = 0;
  for (const DayPayment& p : payments_) {
    const auto at = Positions(played, p.voice);
    heard += !at.empty();
    EXPECT_GE(at.size(), 1u) << p.id << " (" << p.je << ", pay type " << p.paytype
                             << ") never heard to its end";
    EXPECT_LE(at.size(), 2u) << p.id << " heard " << at.size() << " times";
    if (at.size() == 2) {
      ++heardTwice;
      const size_t end = at[0] + p.voice.size();
      const bool nearKill = std::any_of(killOffsets_.begin(), killOffsets_.end(), [&](size_t k) {
        return end + killSlackBefore >= k && end <= k + killSlackAfter;
      });
      EXPECT_TRUE(nearKill) << p.id << " heard twice, its first hearing ending at byte " << end
                            << " far from every kill";
    }
  }
  // Acknowledged: every payment at least once (a MsgNotify frame carrying its MessageId).
  EXPECT_EQ(acked.size(), payments_.size());
  // Restarts: exactly the test's kills, each seen by the launcher as SIGKILL; no other end.
  const size_t restarts = Count(launcherOut, "重新启动（第");
  EXPECT_EQ(restarts, static_cast<size_t>(kills_)) << launcherOut;
  EXPECT_EQ(Count(launcherOut, "工作站异常结束（signal 9 (KILL)）"), static_cast<size_t>(kills_))
      << launcherOut;
  EXPECT_EQ(Count(launcherOut, "不再自动重启"), 0u) << launcherOut;
  // The foreign frame: it ran all day, found no function and got no call through.
  const std::string reports = foreign.Log();
  const size_t rounds = Count(reports, "GET /report/");
  EXPECT_GE(rounds, 60u) << "the foreign frame hardly ran" << reports.substr(0, 2000);
  EXPECT_EQ(Count(reports, "-returned"), 0u) << "a foreign call got through";
  // Every report the frame sent says it found no function and its own call threw (read line by
  // line: the server's log may hold other lines that quote a report).
  std::string seeing;
  {
    std::istringstream lines(reports);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("GET /report/") != std::string::npos &&
          line.find("/undefined/own-threw") == std::string::npos)
        seeing += line + "\n";
    }
  }
  EXPECT_EQ(seeing, "") << "the foreign frame has the page functions";
  EXPECT_GE(Count(log, "foreign-report"), 10u) << "the frame was not inside the café's page";
  EXPECT_EQ(Count(log, "-returned"), 0u);
  EXPECT_EQ(Count(log, "FOREIGN-CALL-SUCCEEDED"), 0u);
  EXPECT_EQ(ReadIniString(dir_ / "cofin.ini", "test", "foreign", "none"), "none");
  // The last station: memory and descriptors where they were after its start. Memory is the
  // tree's PSS without its mapped files: a process's share of a library's pages depends on how
  // many processes on the machine map it (other stations' and browser tests' WebKit processes
  // coming and going moved the sum by tens of MB within a quiet minute), while heaps, stacks and
  // shared memory are the station's and its web processes' own: where a leak shows.
  const long ownBefore = memoryBefore.pssAnon + memoryBefore.pssShmem;
  const long ownAfter = memoryAfter.pssAnon + memoryAfter.pssShmem;
  EXPECT_LE(std::abs(ownAfter - ownBefore), ownBefore / 4)
      << "PSS " << Describe(memoryBefore) << " after start-up, " << Describe(memoryAfter)
      << " at the end";
  EXPECT_LE(std::abs(fdsAfter - fdsBefore), 8)
      << fdsBefore << " descriptors after start-up, " << fdsAfter << " at the end";

  std::printf(
      "day of %.0f s: %zu payments (%d bursts of %d), heard %d (%d twice), %zu acknowledged "
      "(%zu acks), %d kills, %zu restarts by 2 launchers, %d flaps, 1 outage of 20 s\n"
      "flood: %d connections, %zu held open by the station, %zu closed by it\n"
      "foreign frame: %zu rounds, none got through\n"
      "last station: PSS %ld kB -> %ld kB (without mapped files %ld kB -> %ld kB), "
      "descriptors %d -> %d\n"
      "  PSS after its start: %s\n  PSS at the end:      %s\n",
      dayLength, payments_.size(), bursts_, kBurst, heard, heardTwice, acked.size(), acks, kills_,
      restarts, flaps_, kFloodConnections, floodOpened, floodRefused, rounds, memoryBefore.pss,
      memoryAfter.pss, ownBefore, ownAfter, fdsBefore, fdsAfter, Describe(memoryBefore).c_str(),
      Describe(memoryAfter).c_str());
}

}  // namespace
}  // namespace tavro
