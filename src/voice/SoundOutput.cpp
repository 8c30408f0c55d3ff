#include "voice/SoundOutput.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sndfile.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace tavro {
namespace {

// Interrupts a system call that a stalled sink blocks for ever (a plugin writing into a pipe or
// socket nobody reads). Its default action is "ignore", so a late one does no harm.
constexpr int kWakeSignal = SIGURG;

void NoOpSignal(int) {}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa = {};
    sa.sa_handler = NoOpSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the blocked call must return with EINTR
    sigaction(kWakeSignal, &sa, nullptr);
    // ALSA prints its own complaints to stderr; a missing device is an ordinary case here.
    snd_lib_error_set_handler(QuietAlsa);
  });
}

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct PcmCloser {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};

}  // namespace

// Watches the playing thread: once the deadline has passed it sets `expired` and keeps waking the
// thread with a signal until the file is given up.
class TAlsaOutput::Watchdog {
 public:
  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void Arm(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(m_);
    deadline_ = deadline;
    target_ = pthread_self();
    expired_ = false;
    cv_.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(m_);
    deadline_.reset();
    cv_.notify_all();
  }
  bool Expired() const { return expired_.load(); }

 private:
  void Run() {
    std::unique_lock lock(m_);
    while (!stop_) {
      if (!deadline_) {
        cv_.wait(lock);
      } else if (std::chrono::steady_clock::now() < *deadline_) {
        cv_.wait_until(lock, *deadline_);
      } else {
        expired_ = true;
        pthread_kill(target_, kWakeSignal);
        cv_.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  pthread_t target_{};
  std::atomic<bool> expired_{false};
  std::thread thread_;
};

TAlsaOutput::TAlsaOutput() : TAlsaOutput(Options{}) {}

TAlsaOutput::TAlsaOutput(Options options)
    : options_(std::move(options)), watchdog_(std::make_unique<Watchdog>()) {
  InitOnce();
}

TAlsaOutput::~TAlsaOutput() = default;

bool TAlsaOutput::PlayFile(const std::string& path) {
  std::unique_lock busy(playing_, std::try_to_lock);
  if (!busy.owns_lock()) return false;

  SF_INFO info = {};
  std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file || info.channels <= 0 || info.samplerate <= 0) return false;

  snd_pcm_t* raw = nullptr;
  // Non-blocking open: a device that is busy or absent fails at once instead of waiting.
  if (snd_pcm_open(&raw, options_.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return false;

  using Clock = std::chrono::steady_clock;
  auto length = std::chrono::milliseconds(info.frames * 1000 / info.samplerate);
  watchdog_->Arm(Clock::now() + 2 * length + options_.stallMargin);
  struct DisarmAtEnd {
    Watchdog& w;
    ~DisarmAtEnd() { w.Disarm(); }
  } disarm{*watchdog_};  // declared before the device so the device is closed while still guarded
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);

  if (snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                         static_cast<unsigned>(info.channels),
                         static_cast<unsigned>(info.samplerate), 1, 100000) < 0)
    return false;

  const sf_count_t chunk = 1024;
  std::vector<short> samples(static_cast<size_t>(chunk * info.channels));
  bool complete = true;
  for (;;) {
    sf_count_t got = sf_readf_short(file.get(), samples.data(), chunk);
    if (got <= 0) break;
    sf_count_t done = 0;
    while (done < got && !watchdog_->Expired()) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm.get(), samples.data() + done * info.channels,
                                           static_cast<snd_pcm_uframes_t>(got - done));
      if (n >= 0) {
        done += n;
      } else if (n == -EAGAIN || n == -EINTR) {
        snd_pcm_wait(pcm.get(), 100);
      } else if (snd_pcm_recover(pcm.get(), static_cast<int>(n), 1) < 0) {
        complete = false;
        break;
      }
    }
    if (done < got) {
      complete = false;
      break;
    }
  }

  if (complete) {
    // Let the device play out what it holds; in non-blocking mode drain returns at once and the
    // state tells when it is done.
    int e = snd_pcm_drain(pcm.get());
    while ((e == -EAGAIN || snd_pcm_state(pcm.get()) == SND_PCM_STATE_DRAINING) &&
           !watchdog_->Expired()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      e = 0;
    }
    if (watchdog_->Expired()) complete = false;
  }
  if (!complete) snd_pcm_drop(pcm.get());
  return complete;
}

}  // namespace tavro
