// Shared by the voice tests: a generated voice pack, WAV samples, and ALSA's "default" device
// redefined as a file device that captures everything played, so tests hear without a sound card.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace tavro::test {

// A folder holding the 47 sound files, generated once per test process by tools/voice-pack.
const std::string& VoicePackDir();

// The 16-bit samples of a sound file, as raw native-endian bytes (what a device receives).
std::string Samples(const std::string& path);

// A private ALSA configuration for this process (set before ALSA is first used):
//   "default": a file device appending raw samples to a capture file,
//   "stall":   a file device writing into a pipe with a small buffer that nobody reads.
class PrivateAlsa {
 public:
  static PrivateAlsa& Get();
  // Returns what was played since the last call, and starts the capture afresh.
  std::string TakeCapture();
  int StallPipeReadEnd() const { return stallRead_; }
  // A configuration whose "default" writes raw samples to descriptor `fd` (for child processes).
  static std::string ConfigText(int fd);

 private:
  PrivateAlsa();
  std::string dir_;
  int captureFd_ = -1;
  int stallRead_ = -1;
  int stallWrite_ = -1;
};

// A sound card that plays at a real card's pace: ALSA's "default" is a file device writing into a
// FIFO that a thread of this object drains at `bytesPerSecond` (44,100 for the voice pack's
// 22,050 Hz mono 16-bit files), with a pipe buffer of one page, so a player blocks as it would on a
// card. Processes started after construction with ALSA_CONFIG_PATH=ConfigPath() play into it, also
// one after another (a killed player leaves the card to the next).
class PacedSoundCard {
 public:
  explicit PacedSoundCard(int bytesPerSecond = 44100);
  ~PacedSoundCard();
  PacedSoundCard(const PacedSoundCard&) = delete;
  PacedSoundCard& operator=(const PacedSoundCard&) = delete;

  const std::string& ConfigPath() const { return config_; }
  // Everything played so far, and its length.
  std::string Capture();
  size_t BytesPlayed();
  // Waits until nothing has been played for `quiet` (true), or `timeout` passed (false).
  bool WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

 private:
  void Drain(int bytesPerSecond);

  std::unique_ptr<TempDir> tmp_;
  std::string fifo_, config_;
  int fd_ = -1;
  std::mutex m_;
  std::string capture_;
  std::chrono::steady_clock::time_point lastByte_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavro::test
