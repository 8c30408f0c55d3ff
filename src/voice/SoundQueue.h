// The station's sound queue: announcements are queued by the link and main threads and played one
// file after another on a player thread of its own, so neither caller waits for the sound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Backoff.h"
#include "base/WorkerThread.h"
#include "voice/SoundOutput.h"

namespace tavro {

// The sound folder: "swav/" in the station's `folder` (with its trailing '/').
std::string SoundFolder(const std::string& folder);

// Plays one file of `folder` to its end; a file that is not there is skipped silently (Played).
PlayResult PlayWav(const std::string& folder, const std::string& name, SoundOutput& output);
// Reads an amount aloud, file after file (see AmountReading.h); Failed when any file failed. Ends
// early, GivenUp, once `stop` (when given) is set.
PlayResult PlayAmount(const std::string& folder, const std::string& amountText, SoundOutput& output,
                      const std::atomic<bool>* stop = nullptr);

class SoundQueue {
 public:
  // Whole announcements waiting at most, payments apart from everything else (chimes, goods
  // orders): however many orders come, a payment always has room. kCapacity is far more than a
  // day's worst burst of payments and bounds what a flood of them can hold.
  static constexpr size_t kCapacity = 1000;
  static constexpr size_t kOtherCapacity = 100;
  // Which of the two budgets an announcement counts against.
  enum class Kind { Payment, Other };

  // Runs on the player thread once every entry of an announcement has ended, none of them failing
  // (played to its end, not there, or given up by the device's stall rule).
  using PlayedFn = std::function<void()>;

  // Starts the player thread at once. Files come from `folder` (with its trailing '/') and are
  // played through `output`; by default the sound folder of the station's folder and ALSA's
  // "default" device.
  explicit SoundQueue(const std::string& stationFolder);
  SoundQueue(std::string folder, std::shared_ptr<SoundOutput> output);
  // With a non-zero `pollInterval` the idle player sleeps and looks again instead of waiting on
  // the queue: the old fixed-sleep loop, kept to measure against.
  SoundQueue(std::string folder, std::shared_ptr<SoundOutput> output,
             std::chrono::milliseconds pollInterval);
  // Destroy: the file being played is cut short (see SoundOutput::Stop), an amount being read ends
  // at its next file, whatever is still queued is dropped (their callbacks never run).
  ~SoundQueue();
  SoundQueue(const SoundQueue&) = delete;
  SoundQueue& operator=(const SoundQueue&) = delete;

  // Queues one announcement: its entries are played back to back, then `onPlayed` runs. Never
  // waits: when its kind's budget is full, this one is dropped, counted, logged (the first of a
  // run of drops), and false is returned.
  bool AddAnnouncement(std::vector<std::string> entries, PlayedFn onPlayed = {},
                       Kind kind = Kind::Other);
  // Queues a payment's announcement, which must be heard: when it fails (no sound device, a file
  // that cannot be read) it is kept aside and played again once the voice works, tried again
  // meanwhile on the back-off schedule; past `retryUntil` it is given up and `onGivenUp` runs (on
  // the player thread). It counts against the payments' budget. At most kCapacity are kept aside;
  // beyond that they are dropped (their callbacks never run).
  bool AddRetriedAnnouncement(std::vector<std::string> entries, PlayedFn onPlayed,
                              std::chrono::system_clock::time_point retryUntil, PlayedFn onGivenUp);
  // Told on the player thread when the voice stops working (false, with the reason) and when it
  // works again (true): once per outage, not per sound. Set before anything is queued.
  using HealthFn = std::function<void(bool working, const std::string& reason)>;
  void SetHealthSink(HealthFn sink);
  // Queues one entry as an announcement of its own: a file name ("叮咚.wav"), or an amount entry
  // ("=12.50"; any entry holding '=' is one, its first character is dropped).
  void AddList(std::string str, Kind kind = Kind::Other);
  // Queues the file that speaks one character of a name; other characters queue nothing.
  void AddShuzhi(uint32_t chr);
  // Drops every queued entry, also the rest of the announcement under way; the sound playing now
  // goes on.
  void ClearList();

  // Payments' announcements not yet ended: queued, playing, or kept aside for the voice to work
  // again, and payments still being handled (a PaymentHold). Any thread.
  size_t PaymentVoicesPending() const;
  // Runs each time the last of them has ended (played to its end, given up, cut by ClearList), on
  // the player thread or on the thread whose PaymentHold ended last: what shows a payment while it
  // is heard may go then. Set before anything is queued.
  void SetPaymentVoicesEndedSink(PlayedFn sink);
  // One payment being handled, whose chime is queued before its words: until the hold ends, the
  // gap between them is no end of the payments' voices.
  class PaymentHold {
   public:
    explicit PaymentHold(SoundQueue& queue);
    ~PaymentHold();
    PaymentHold(const PaymentHold&) = delete;
    PaymentHold& operator=(const PaymentHold&) = delete;

   private:
    SoundQueue& queue_;
  };

  // Entries queued and not yet taken by the player.
  size_t Count() const;
  // Announcements dropped so far because their kind's budget was full.
  size_t Dropped(Kind kind) const;
  // Waits until the queue is empty, nothing is playing and the end of the payments' voices has been
  // told; false when `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  struct Announcement {
    Kind kind = Kind::Other;
    std::deque<std::string> entries;
    PlayedFn onPlayed;
    bool failed = false;
    // A payment's: kept aside when it fails, with all its entries to play again.
    bool retried = false;
    std::vector<std::string> all;
    std::chrono::system_clock::time_point retryUntil{};
    PlayedFn onGivenUp;
  };
  void RunLoop();
  PlayResult PlayEntry(const std::string& entry);
  bool Push(Announcement announcement);
  // Under the lock: announcements of a kind in sendQueue_, and those dropped for want of room.
  size_t& Queued(Kind kind) { return queued_[kind == Kind::Payment ? 0 : 1]; }
  void Forget(const Announcement& a) { --Queued(a.kind); }
  void ForgetAll();
  // Under the lock: the voice failed or works again (the sink runs unlocked).
  void VoiceFailed(std::unique_lock<std::mutex>& lock);
  void VoiceWorks(std::unique_lock<std::mutex>& lock);
  // Under the lock: the held announcements past their time are given up; the oldest of the rest
  // goes back to the queue to try the voice again.
  void Probe(std::unique_lock<std::mutex>& lock);
  void Hold(Announcement done);
  // Under the lock: tells the sink (unlocked) when no payment's voice is pending any more.
  void TellPaymentsEnded(std::unique_lock<std::mutex>& lock);
  // Under the lock: a held announcement queued again, whole, first or last.
  void TryAgain(Announcement&& held, bool first);

  std::string folder_;
  std::shared_ptr<SoundOutput> output_;
  std::chrono::milliseconds pollInterval_{0};
  mutable std::mutex m_;
  std::condition_variable notEmpty_;
  mutable std::condition_variable idle_;
  // The announcement under way first, then those waiting.
  std::deque<Announcement> sendQueue_;
  size_t entries_ = 0;  // entries in sendQueue_
  size_t queued_[2] = {0, 0};
  size_t dropped_[2] = {0, 0};
  bool dropping_[2] = {false, false};  // in a run of drops, logged at its first
  // Payments whose announcement failed, oldest first, and when to try the voice again.
  std::deque<Announcement> held_;
  Backoff retry_{BackoffSchedule{std::chrono::milliseconds(1000)}};
  std::chrono::steady_clock::time_point nextProbe_{};
  bool voiceDown_ = false;
  size_t heldDropped_ = 0;
  HealthFn health_;
  PlayedFn paymentsEnded_;
  bool paymentsPending_ = false;  // since the last time the sink was told
  size_t paymentHolds_ = 0;
  int telling_ = 0;  // sinks running: the queue is not idle before they have run
  bool playing_ = false;
  bool terminated_ = false;
  std::atomic<bool> stopping_{false};  // read between the files of one amount
  WorkerThread thread_;                // the player; last, so it starts after everything it uses
};

}  // namespace tavro
