/*
 * Gives voice tests sound devices they can inspect, through ALSA configurations that copy samples
 * to a file, pipe or FIFO and discard them on a null device. PrivateAlsa serves players in this
 * process with one capture file and a pipe that can fill up. PacedSoundCard serves players pointed
 * at its own configuration, and its thread empties the FIFO at a set rate. That thread shares the
 * captured bytes and the time of the last arrival with callers under one mutex. Samples supplies
 * the bytes to compare a capture with.
 */
#include "VoiceTestSupport.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"

namespace tavro::test {

const std::string& VoicePackDir() {
  static TempDir* dir = [] {
    auto* d = new TempDir();  // kept for the whole process
    RunCommand("'" + SourceDir() + "/tools/voice-pack/voice-pack' '" + d->Path() + "' >/dev/null");
    return d;
  }();
  return dir->Path();
}

std::string Samples(const std::string& path) {
  SF_INFO info = {};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) throw std::runtime_error("cannot read sound file " + path);
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  sf_count_t got = sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  // A frame holds one sample per channel, and the length follows the frames really read: 1000
  // stereo frames give 1000 * 2 * 2 = 4000 bytes.
  return std::string(reinterpret_cast<const char*>(samples.data()),
                     static_cast<size_t>(got * info.channels) * sizeof(short));
}

// ALSA takes a bare number after "file" as an open descriptor, so `fd` must be open in the process
// that loads this text. The raw format adds no header, which lets captures be compared byte for
// byte.
std::string PrivateAlsa::ConfigText(int fd) {
  return "pcm.!default { type file; slave.pcm { type null }; file " + std::to_string(fd) +
         "; format \"raw\" }\n";
}

PrivateAlsa::PrivateAlsa() {
  static TempDir dir;
  dir_ = dir.Path();
  // O_APPEND matters after TakeCapture cuts the file to zero: without it the next write would land
  // at the old offset and leave a gap of zero bytes in front.
  captureFd_ = open((dir_ + "capture.raw").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
  int fds[2];
  if (captureFd_ < 0 || pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("capture setup failed");
  stallRead_ = fds[0];
  stallWrite_ = fds[1];
  // With the pipe cut to 4096 bytes, a writer blocks after little data instead of filling the much
  // larger default buffer.
  fcntl(stallWrite_, F_SETPIPE_SZ, 4096);
  WriteFile(dir_ + "asound.conf", ConfigText(captureFd_) +
                                      "pcm.stall { type file; slave.pcm { type null }; file " +
                                      std::to_string(stallWrite_) + "; format \"raw\" }\n");
  setenv("ALSA_CONFIG_PATH", (dir_ + "asound.conf").c_str(), 1);
}

PrivateAlsa& PrivateAlsa::Get() {
  static PrivateAlsa alsa;
  return alsa;
}

// Call it when playback has finished: bytes arriving between the read and the truncation would be
// lost.
std::string PrivateAlsa::TakeCapture() {
  std::string bytes = ReadFile(dir_ + "capture.raw");
  if (ftruncate(captureFd_, 0) != 0) throw std::runtime_error("cannot reset the capture");
  return bytes;
}

PacedSoundCard::PacedSoundCard(int bytesPerSecond) {
  tmp_ = std::make_unique<TempDir>();
  fifo_ = tmp_->Path() + "card.fifo";
  config_ = tmp_->Path() + "asound.conf";
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  // Open for reading without waiting for a writer; kept open, so writers never get EPIPE.
  fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("cannot open the card's FIFO");
  fcntl(fd_, F_SETPIPE_SZ, 4096);
  WriteFile(config_, "pcm.!default { type file; slave.pcm { type null }; file \"" + fifo_ +
                         "\"; format \"raw\" }\n");
  // Set before the thread starts, so WaitQuiet has a starting point even when nothing is ever
  // played.
  lastByte_ = std::chrono::steady_clock::now();
  thread_ = std::thread([this, bytesPerSecond] { Drain(bytesPerSecond); });
}

PacedSoundCard::~PacedSoundCard() {
  stop_ = true;
  // The thread must be gone before its descriptor is closed; the folder goes last, with the
  // members.
  thread_.join();
  close(fd_);
}

void PacedSoundCard::Drain(int bytesPerSecond) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(5);
  auto last = Clock::now();
  double budget = 0;
  std::vector<char> buf(65536);
  while (!stop_) {
    std::this_thread::sleep_for(kTick);
    auto now = Clock::now();
    // Time passed earns bytes: 5 ms at 44,100 bytes per second earns 220.5, of which 220 may be
    // read and 0.5 carries over. The cap below is 20 ms of sound, here 882 bytes.
    budget += bytesPerSecond * std::chrono::duration<double>(now - last).count();
    last = now;
    // A card does not play faster after a pause: what was not asked for is not owed.
    budget = std::min(budget, bytesPerSecond * 0.02);
    // Clearing the lowest bit rounds down to whole 16-bit samples, 221 to 220.
    auto want = static_cast<size_t>(budget) & ~size_t{1};  // whole samples
    if (want == 0) continue;
    ssize_t n = read(fd_, buf.data(), std::min(want, buf.size()));
    if (n <= 0) {
      budget = 0;  // no writer, or nothing written: the card idles
      continue;
    }
    budget -= static_cast<double>(n);
    std::lock_guard lock(m_);
    capture_.append(buf.data(), static_cast<size_t>(n));
    lastByte_ = now;
  }
}

std::string PacedSoundCard::Capture() {
  std::lock_guard lock(m_);
  return capture_;
}

size_t PacedSoundCard::BytesPlayed() {
  std::lock_guard lock(m_);
  return capture_.size();
}

// Silence counts from construction or the last byte, so a call made before a player has started
// can return true. The lock is released before each sleep to let Drain go on.
bool PacedSoundCard::WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(m_);
      if (std::chrono::steady_clock::now() - lastByte_ >= quiet) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tavro::test
