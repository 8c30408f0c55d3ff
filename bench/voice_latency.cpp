// Notification received → first sample handed to the sound device, for the station's player
// (waits on its queue) next to the old player that polls its queue every 100 ms, in the same run.
// The sound device is ALSA's "default" redefined as a file device writing into a pipe; the time a
// notification's first samples come out of that pipe is the moment they reached the device.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigure.h"
#include "base/Logger.h"
#include "base/Narrow.h"
#include "station/NotificationHandler.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A short tone for every file an announcement may name.
void WriteSounds(const std::string& folder) {
  std::vector<std::string> names = {"叮咚.wav", "微信支付.wav", "支付宝支付.wav", "元.wav",
                                    "十.wav",   "百.wav",       "千.wav",         "点.wav"};
  for (char c = '0'; c <= '9'; ++c) names.push_back(std::string(2, c) + ".wav");
  std::vector<short> tone(22050 / 5);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<short>(8000 * std::sin(static_cast<double>(i) * 0.25));
  for (const std::string& n : names) {
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open((folder + n).c_str(), SFM_WRITE, &info);
    sf_writef_short(f, tone.data(), static_cast<sf_count_t>(tone.size()));
    sf_close(f);
  }
}

class NullView : public NotificationView {
 public:
  void ShowAlert(const std::string&, const std::string&, int) override {}
  void SetStatus(tavro::StationStatus) override {}
  void RunScript(const std::string&) override {}
};

class NullSender : public MsgIdSender {
 public:
  void SendMsgId(const std::string&) override {}
};

// Reads the device's pipe and notes when bytes arrive after being armed.
class PipeWatch {
 public:
  explicit PipeWatch(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~PipeWatch() {
    stop_ = true;
    thread_.join();
  }
  void Arm() {
    seen_ = false;
    armed_ = true;
  }
  bool WaitSeen(Clock::time_point& at, std::chrono::milliseconds timeout) {
    auto until = Clock::now() + timeout;
    while (!seen_) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(200us);
    }
    at = seenAt_;
    return true;
  }
  // Waits until everything written so far has been read.
  void Quiesce() {
    for (int quiet = 0; quiet < 3;) {
      int pending = 0;
      ioctl(fd_, FIONREAD, &pending);
      quiet = pending == 0 ? quiet + 1 : 0;
      std::this_thread::sleep_for(1ms);
    }
  }

 private:
  void Run() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
      ssize_t n = read(fd_, buf.data(), buf.size());
      if (n > 0 && armed_.exchange(false)) {
        seenAt_ = Clock::now();
        seen_ = true;
      }
      if (n <= 0) std::this_thread::sleep_for(200us);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false}, armed_{false}, seen_{false};
  Clock::time_point seenAt_;
  std::thread thread_;
};

std::string Payload(const std::string& utf8) {
  std::string narrow = Utf8ToNarrow(utf8);
  auto n = static_cast<uint32_t>(narrow.size());
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)} +
         narrow;
}

struct Figures {
  double p50, p99, max;
};

// Latencies (ms) of `runs` payment notifications handled by a main window whose player polls
// every `poll` (0: waits on its queue).
Figures Measure(const std::string& folder, PipeWatch& watch, std::chrono::milliseconds poll,
                int runs, const char* tag) {
  MainThreadQueue mainThread;
  NullView view;
  MemoryMsgIdChecker store;
  NullSender sender;
  NotificationHandler handler(
      view, mainThread, std::make_unique<SoundQueue>(folder, std::make_shared<AlsaOutput>(), poll));
  handler.SetMsgIdChecker(&store);
  handler.SetMsgIdSender(&sender);

  std::vector<double> ms;
  for (int i = 0; i < runs + 3; ++i) {  // the first three warm ALSA and the caches up
    std::string json = std::string(R"({"Cmd":1,"MessageId":")") + tag + std::to_string(i) +
                       R"(","cTime":"t","Msg":{"paytype":1,"je":"12.50","post_order_no":"x"}})";
    std::string payload = Payload(json);
    watch.Arm();
    Clock::time_point sent;
    auto link = std::async(std::launch::async, [&] {
      sent = Clock::now();
      handler.HandleMessage(6031, payload);
    });
    while (link.wait_for(0ms) != std::future_status::ready) mainThread.WaitAndDispatch(1ms);
    link.get();
    Clock::time_point heard;
    if (!watch.WaitSeen(heard, 10s)) {
      std::fprintf(stderr, "no sound reached the device\n");
      std::exit(1);
    }
    if (!handler.PlaySound().WaitIdle(30s)) std::exit(1);
    watch.Quiesce();
    if (i >= 3) ms.push_back(std::chrono::duration<double, std::milli>(heard - sent).count());
    // Notifications arrive at random moments relative to a polling player.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 100));
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1))];
  };
  return {at(0.5), at(0.99), ms.back()};
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "tavro-bench-voice-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  dir += "/";
  WriteSounds(dir);
  ResetGlobalLogger(std::make_shared<Logger>(dir + "log/"));

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  std::string conf = dir + "asound.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  std::fprintf(f, "pcm.!default { type file; slave.pcm { type null }; file %d; format \"raw\" }\n",
               fds[1]);
  std::fclose(f);
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);

  const int runs = 150;
  Figures ours, polling;
  {
    PipeWatch watch(fds[0]);
    ours = Measure(dir, watch, 0ms, runs, "w");
    polling = Measure(dir, watch, 100ms, runs, "p");
  }
  ResetGlobalLogger(nullptr);
  std::filesystem::remove_all(dir);

  std::printf("notification -> first sample at the device, %d payments each\n", runs);
  std::printf("  waiting player:         p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", ours.p50,
              ours.p99, ours.max);
  std::printf("  player polling 100 ms:  p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", polling.p50,
              polling.p99, polling.max);
  std::printf("goal p50 <= 20 ms: %s\n", ours.p50 <= 20.0 ? "met" : "NOT met");
  tavro::bench::PrintFigure("voice_latency.p50", ours.p50, "ms",
                            tavro::bench::Ref(polling.p50, "ms", "polling 100 ms"),
                            polling.p50 / ours.p50);
  std::printf(
      "voice_latency: ratio %.1f (reference: the same player polling its queue every 100 ms)\n",
      polling.p50 / ours.p50);
  return 0;
}
