// Where the player's sounds go: one WAV file at a time, played to its end.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/WorkerThread.h"

namespace tavro {

// How one file ended.
enum class PlayResult {
  Played,   // to its end
  GivenUp,  // cut short by a stalled device, or skipped while one still holds the device
  Failed    // could not be played at all: the file cannot be opened or decoded, no device
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays the file at `path` to its end and returns then; never throws for a sound that cannot be
  // played.
  virtual PlayResult PlayFile(const std::string& path) = 0;
  // The player is going away: the file playing now ends at once (GivenUp), and so does every
  // later one, unplayed. Any thread.
  virtual void Stop() {}
};

// Why the last sound that could not be played failed ("cannot open sound device default: No such
// file or directory"): what the cashier is told when the voice stops working. Any thread.
void NoteSoundFailure(const std::string& reason);
std::string LastSoundFailure();

// Playback through ALSA (libsndfile decodes the file). The device is opened for each file and
// drained before the next one, so sounds never overlap and none is cut off.
class AlsaOutput : public SoundOutput {
 public:
  struct Options {
    std::string device = "default";
    // A file that has not finished after twice its length plus this margin is given up: a stalled
    // device must not keep the player from the next announcement for ever.
    std::chrono::milliseconds stallMargin{3000};
  };

  AlsaOutput();
  explicit AlsaOutput(Options options);
  ~AlsaOutput() override;
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  // Skips the file when another thread is playing through this output, or while a file given up
  // on a stall still holds the device. A file or device that fails is logged as an error (a
  // failing device once until it works again).
  PlayResult PlayFile(const std::string& path) override;
  void Stop() override;

 private:
  struct Device;
  Options options_;
  std::atomic<bool> stopped_{false};
  std::mutex playing_;
  // The device is written on a thread of its own: a sink that stalls can block a write for ever
  // (a plugin writing into a pipe nobody reads), and only the waiting can be bounded.
  std::shared_ptr<Device> device_;
  WorkerThread deviceThread_;
};

}  // namespace tavro
