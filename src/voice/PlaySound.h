// The station's sound queue: announcements are queued by the link and main threads and played one
// file after another on a player thread of its own, so neither caller waits for the sound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "voice/SoundOutput.h"

namespace tavro {

// The sound folder: "swav/" in the executable's folder.
std::string SoundFolder();

// Plays one file of `folder` to its end; a file that is not there is skipped silently.
void PlayWav(const std::string& folder, const std::string& name, TSoundOutput& output);
// Reads an amount aloud, file after file (see AmountReading.h).
void PlayAmount(const std::string& folder, const std::string& amountText, TSoundOutput& output);

class TPlaySound {
 public:
  static constexpr size_t kCapacity = 100;

  // Starts the player thread at once. Files come from `folder` (with its trailing '/') and are
  // played through `output`; by default the sound folder and ALSA's "default" device.
  TPlaySound();
  TPlaySound(std::string folder, std::shared_ptr<TSoundOutput> output);
  // With a non-zero `pollInterval` the idle player sleeps and looks again instead of waiting on
  // the queue: the old fixed-sleep loop, kept to measure against.
  TPlaySound(std::string folder, std::shared_ptr<TSoundOutput> output,
             std::chrono::milliseconds pollInterval);
  // Destroy: waits for the file or amount being played, drops whatever is still queued.
  ~TPlaySound();
  TPlaySound(const TPlaySound&) = delete;
  TPlaySound& operator=(const TPlaySound&) = delete;

  // Queues one entry: a file name ("叮咚.wav"), or an amount entry ("=12.50"; any entry holding
  // '=' is one, its first character is dropped). Waits while 100 entries are queued.
  void AddList(std::string aStr);
  // Queues the file that speaks one character of a name; other characters queue nothing.
  void AddShuzhi(uint32_t aChr);
  // Drops every queued entry; the sound playing now goes on.
  void ClearList();

  // Entries queued and not yet taken by the player.
  size_t Count() const;
  // Waits until the queue is empty and nothing is playing; false when `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  void Execute();
  void PlayEntry(const std::string& entry);

  std::string folder_;
  std::shared_ptr<TSoundOutput> output_;
  std::chrono::milliseconds pollInterval_{0};
  mutable std::mutex m_;
  std::condition_variable notEmpty_;
  std::condition_variable notFull_;
  mutable std::condition_variable idle_;
  std::condition_variable addsGone_;
  int waitingAdds_ = 0;
  std::deque<std::string> FCmdList;
  bool playing_ = false;
  bool terminated_ = false;
  std::thread thread_;
};

}  // namespace tavro
