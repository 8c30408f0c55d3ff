#include "voice/SoundOutput.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <thread>
#include <vector>

#include "base/CloseOnExec.h"
#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kPlayWavTag = "PlayWav";
namespace {

using Clock = std::chrono::steady_clock;

// How long the output, when it goes, waits for its device thread to end a file: past it a thread
// stuck in a stalled sink is let go, so that the station ends within a second.
constexpr std::chrono::milliseconds kDeviceThreadGrace{300};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
struct PcmCloser {
  void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};

// One file handed to the device thread.
struct Job {
  std::string path;
  std::string device;
  std::atomic<bool> abandoned{false};  // the caller gave up waiting: stop as soon as possible
};

// The last device error logged: a station without a working device logs it once, not per file.
std::mutex deviceErrorMutex;
std::string lastDeviceError;

void DeviceError(const std::string& text) {
  NoteSoundFailure(text);
  {
    std::lock_guard lock(deviceErrorMutex);
    if (text == lastDeviceError) return;
    lastDeviceError = text;
  }
  LogError(kPlayWavTag, text);
}

void DeviceWorks() {
  std::lock_guard lock(deviceErrorMutex);
  lastDeviceError.clear();
}

// Plays one file on the calling thread.
PlayResult PlayOnDevice(const Job& job) {
  SF_INFO info = {};
  std::unique_ptr<SNDFILE, SndFileCloser> file;
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm;
  {
    // libsndfile and ALSA's plug-ins open their files without close-on-exec.
    CloseOnExecNewDescriptors closeOnExec;
    file.reset(sf_open(job.path.c_str(), SFM_READ, &info));
    if (!file || info.channels <= 0 || info.samplerate <= 0) {
      // Silence would go unnoticed: a file that cannot be opened (no descriptor left, no access,
      // not a sound) is an error to log.
      const std::string why = "cannot open sound file " + job.path + ": " + sf_strerror(file.get());
      NoteSoundFailure(why);
      LogError(kPlayWavTag, why);
      return PlayResult::Failed;
    }

    snd_pcm_t* raw = nullptr;
    // Non-blocking: a device that is absent or busy fails at once instead of waiting.
    if (int e = snd_pcm_open(&raw, job.device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        e < 0) {
      DeviceError("cannot open sound device " + job.device + ": " + snd_strerror(e));
      return PlayResult::Failed;
    }
    pcm.reset(raw);
    if (int e = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                   static_cast<unsigned>(info.channels),
                                   static_cast<unsigned>(info.samplerate), 1, 100000);
        e < 0) {
      DeviceError("cannot set up sound device " + job.device + ": " + snd_strerror(e));
      return PlayResult::Failed;
    }
  }
  DeviceWorks();

  const sf_count_t chunk = 1024;
  std::vector<short> samples(static_cast<size_t>(chunk * info.channels));
  for (;;) {
    sf_count_t got = sf_readf_short(file.get(), samples.data(), chunk);
    if (got <= 0) break;
    sf_count_t done = 0;
    while (done < got) {
      if (job.abandoned) {
        snd_pcm_drop(pcm.get());
        return PlayResult::GivenUp;
      }
      snd_pcm_sframes_t n = snd_pcm_writei(pcm.get(), samples.data() + done * info.channels,
                                           static_cast<snd_pcm_uframes_t>(got - done));
      if (n >= 0) {
        done += n;
      } else if (n == -EAGAIN) {
        snd_pcm_wait(pcm.get(), 100);
      } else if (int e = snd_pcm_recover(pcm.get(), static_cast<int>(n), 1); e < 0) {
        snd_pcm_drop(pcm.get());
        DeviceError("sound device " + job.device + " failed: " + snd_strerror(e));
        return PlayResult::Failed;
      }
    }
  }
  // Let the device play out what it holds; in non-blocking mode drain returns at once and the
  // state tells when it is done.
  int e = snd_pcm_drain(pcm.get());
  while (e == -EAGAIN || snd_pcm_state(pcm.get()) == SND_PCM_STATE_DRAINING) {
    if (job.abandoned) {
      snd_pcm_drop(pcm.get());
      return PlayResult::GivenUp;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    e = 0;
  }
  return PlayResult::Played;
}

// Length of a sound file, to bound the wait for it.
std::chrono::milliseconds FileLength(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return std::chrono::milliseconds(0);
  sf_close(f);
  if (info.samplerate <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(info.frames * 1000 / info.samplerate);
}

std::mutex failureMutex;
std::string lastFailure;

}  // namespace

void NoteSoundFailure(const std::string& reason) {
  std::lock_guard lock(failureMutex);
  lastFailure = reason;
}

std::string LastSoundFailure() {
  std::lock_guard lock(failureMutex);
  return lastFailure;
}

// The device thread and what it shares with the output. Owned jointly by the output and the
// thread, so a thread still stuck in a stalled sink when the output goes away stays valid.
struct AlsaOutput::Device {
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<Job> job;          // the file being played, or null
  std::optional<PlayResult> result;  // set when the job is finished
  bool busy = false;                 // the thread holds a job (also an abandoned one)
  bool stop = false;

  static void Run(const std::shared_ptr<Device>& self) {
    std::unique_lock lock(self->m);
    for (;;) {
      self->cv.wait(lock, [&] { return self->stop || self->job; });
      if (!self->job) return;
      std::shared_ptr<Job> job = self->job;
      lock.unlock();
      PlayResult played = PlayResult::Failed;
      try {
        played = PlayOnDevice(*job);
      } catch (const std::exception& e) {
        LogError(kPlayWavTag, e.what());
      }
      lock.lock();
      self->job.reset();
      self->result = played;
      self->busy = false;
      self->cv.notify_all();
      if (self->stop) return;
    }
  }
};

AlsaOutput::AlsaOutput() : AlsaOutput(Options{}) {}

AlsaOutput::AlsaOutput(Options options)
    : options_(std::move(options)), device_(std::make_shared<Device>()) {
  static std::once_flag once;
  // ALSA prints its own complaints to stderr; a missing device is an ordinary case here.
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsa); });
  // The thread holds the device too (see Device).
  deviceThread_ = WorkerThread("tavro-sound", [device = device_] { Device::Run(device); });
}

AlsaOutput::~AlsaOutput() {
  std::unique_lock lock(device_->m);
  device_->stop = true;
  if (device_->job) device_->job->abandoned = true;
  device_->cv.notify_all();
  // An idle thread ends at once, a playing one within a few milliseconds. One stuck in a stalled
  // sink is left to end on its own: it owns everything it still uses.
  bool free = device_->cv.wait_for(lock, kDeviceThreadGrace, [&] { return !device_->busy; });
  lock.unlock();
  if (free) {
    deviceThread_.Join();
  } else {
    deviceThread_.Detach();
  }
}

void AlsaOutput::Stop() {
  std::lock_guard lock(device_->m);
  stopped_ = true;
  if (device_->job) device_->job->abandoned = true;
  device_->cv.notify_all();
}

PlayResult AlsaOutput::PlayFile(const std::string& path) {
  std::unique_lock playing(playing_, std::try_to_lock);
  if (!playing.owns_lock() || stopped_) return PlayResult::GivenUp;

  auto job = std::make_shared<Job>();
  job->path = path;
  job->device = options_.device;
  Clock::time_point deadline = Clock::now() + 2 * FileLength(path) + options_.stallMargin;

  std::unique_lock lock(device_->m);
  // Still stuck in a file given up earlier, or told to stop.
  if (device_->busy || stopped_) return PlayResult::GivenUp;
  device_->job = job;
  device_->result.reset();
  device_->busy = true;
  device_->cv.notify_all();
  if (!device_->cv.wait_until(lock, deadline,
                              [&] { return device_->result.has_value() || stopped_; }) ||
      !device_->result) {
    job->abandoned = true;
    return PlayResult::GivenUp;
  }
  return *device_->result;
}

}  // namespace tavro
