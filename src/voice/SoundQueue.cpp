/*
 * Turns queued announcements into calls on a SoundOutput, one entry at a time, on a single player
 * thread. Callers only append to sendQueue_ under m_; RunLoop takes entries off the front,
 * releases the lock while they sound, and pops the announcement once it has no entries left. A
 * retried payment that failed moves to held_, from where Probe sends one back when a back-off time
 * is due and VoiceWorks sends back all of them after a success. Callbacks and sinks run with m_
 * released, so queue state must be read afresh after each of them.
 */
#include "voice/SoundQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "base/Log.h"
#include "voice/AmountReading.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kAddListTag = "AddList";
constexpr std::string_view kPlaySoundExecuteTag = "TPlaySound.Execute";
constexpr std::string_view kPlayWavTag = "PlayWav";

std::string SoundFolder(const std::string& folder) {
  return folder + "swav/";
}

PlayResult PlayWav(const std::string& folder, const std::string& name, SoundOutput& output) {
  // Looked up anew for every file: sounds may be replaced while the station runs.
  std::string path = folder + name;
  struct stat st;
  // A sound that does not exist counts as Played, so it neither fails its announcement nor reports
  // the voice as down. Other stat errors, a denied permission for instance, are failures, and the
  // reason is noted before returning because VoiceFailed reads it back through LastSoundFailure.
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PlayResult::Played;  // no sound for it
    const std::string why = "cannot open sound file " + path + ": " + std::strerror(errno);
    NoteSoundFailure(why);
    LogError(kPlayWavTag, why);
    return PlayResult::Failed;
  }
  // Covers an empty name too: the path is then the folder itself, which is no regular file and is
  // skipped.
  if (!S_ISREG(st.st_mode)) return PlayResult::Played;
  return output.PlayFile(path);
}

// One failed file does not end the reading: the remaining files are still played and the failure
// is remembered for the result. A file that was GivenUp leaves the result as it is; only `stop`
// makes the whole amount GivenUp, even after an earlier failure.
PlayResult PlayAmount(const std::string& folder, const std::string& amountText, SoundOutput& output,
                      const std::atomic<bool>* stop) {
  PlayResult result = PlayResult::Played;
  for (const std::string& file : AmountFiles(amountText)) {
    if (stop != nullptr && stop->load()) return PlayResult::GivenUp;
    if (PlayWav(folder, file, output) == PlayResult::Failed) result = PlayResult::Failed;
  }
  return result;
}

SoundQueue::SoundQueue(const std::string& stationFolder)
    : SoundQueue(SoundFolder(stationFolder), std::make_shared<AlsaOutput>()) {}

SoundQueue::SoundQueue(std::string folder, std::shared_ptr<SoundOutput> output)
    : SoundQueue(std::move(folder), std::move(output), std::chrono::milliseconds(0)) {}

SoundQueue::SoundQueue(std::string folder, std::shared_ptr<SoundOutput> output,
                       std::chrono::milliseconds pollInterval)
    : folder_(std::move(folder)),
      output_(std::move(output)),
      pollInterval_(pollInterval),
      thread_("tavro-player", [this] { RunLoop(); }) {}

SoundQueue::~SoundQueue() {
  {
    // The flags change under the lock so that the player cannot check them, miss the change and
    // then sleep through the notification. stopping_ is atomic besides, because PlayAmount reads
    // it without the lock.
    std::lock_guard lock(m_);
    terminated_ = true;
    stopping_ = true;
    sendQueue_.clear();
    ForgetAll();
  }
  // The station ends within a second: a long file or amount under way is not heard out.
  output_->Stop();
  notEmpty_.notify_all();
  idle_.notify_all();
  thread_.Join();
}

// Goes with emptying sendQueue_, whose counters these are. Announcements in held_ and open
// PaymentHolds are counted elsewhere and stay.
void SoundQueue::ForgetAll() {
  entries_ = 0;
  queued_[0] = queued_[1] = 0;
}

bool SoundQueue::AddAnnouncement(std::vector<std::string> entries, PlayedFn onPlayed, Kind kind) {
  if (entries.empty()) return true;
  Announcement a;
  a.kind = kind;
  a.entries.assign(std::make_move_iterator(entries.begin()),
                   std::make_move_iterator(entries.end()));
  a.onPlayed = std::move(onPlayed);
  return Push(std::move(a));
}

bool SoundQueue::AddRetriedAnnouncement(std::vector<std::string> entries, PlayedFn onPlayed,
                                        std::chrono::system_clock::time_point retryUntil,
                                        PlayedFn onGivenUp) {
  if (entries.empty()) return true;
  Announcement a;
  a.kind = Kind::Payment;
  // Copied, not moved: playing uses up `entries`, while `all` keeps the full list from which
  // TryAgain refills it.
  a.entries.assign(entries.begin(), entries.end());
  a.all = std::move(entries);
  a.onPlayed = std::move(onPlayed);
  a.retried = true;
  a.retryUntil = retryUntil;
  a.onGivenUp = std::move(onGivenUp);
  return Push(std::move(a));
}

bool SoundQueue::Push(Announcement a) {
  {
    std::lock_guard lock(m_);
    if (terminated_) return false;  // the player is going away: nothing more will be played
    const int k = a.kind == Kind::Payment ? 0 : 1;
    // The announcement under way still counts here, since RunLoop calls Forget only when it pops
    // it; those in held_ do not. With 999 payments counted one more is taken, with 1000 it is
    // refused.
    if (Queued(a.kind) >= (a.kind == Kind::Payment ? kCapacity : kOtherCapacity)) {
      // The callers are the link and main threads, which must never wait for sound.
      ++dropped_[k];
      if (!dropping_[k]) {
        dropping_[k] = true;
        LogError(kAddListTag, std::string(a.kind == Kind::Payment ? "payment" : "other") +
                                  " sounds queue full, announcement dropped: " + a.entries.front() +
                                  " (dropped so far: " + std::to_string(dropped_[k]) + ")");
      }
      return false;
    }
    // An accepted announcement ends the run of drops, so the next drop of this kind is logged
    // again.
    dropping_[k] = false;
    if (a.kind == Kind::Payment) paymentsPending_ = true;
    entries_ += a.entries.size();
    ++Queued(a.kind);
    sendQueue_.push_back(std::move(a));
  }
  notEmpty_.notify_one();
  return true;
}

void SoundQueue::SetHealthSink(HealthFn sink) {
  std::lock_guard lock(m_);
  health_ = std::move(sink);
}

void SoundQueue::SetPaymentVoicesEndedSink(PlayedFn sink) {
  std::lock_guard lock(m_);
  paymentsEnded_ = std::move(sink);
}

size_t SoundQueue::PaymentVoicesPending() const {
  std::lock_guard lock(m_);
  return queued_[0] + held_.size() + paymentHolds_;
}

SoundQueue::PaymentHold::PaymentHold(SoundQueue& queue) : queue_(queue) {
  std::lock_guard lock(queue_.m_);
  ++queue_.paymentHolds_;
  queue_.paymentsPending_ = true;
}

SoundQueue::PaymentHold::~PaymentHold() {
  std::unique_lock lock(queue_.m_);
  --queue_.paymentHolds_;
  queue_.TellPaymentsEnded(lock);
}

// Tells once per busy period: paymentsPending_ is cleared before the sink runs and set again by
// the next payment or hold. With one hold open and one payment queued the sum is 2; the payment's
// end makes it 1 and nothing is told, the hold's end makes it 0 and the sink runs.
void SoundQueue::TellPaymentsEnded(std::unique_lock<std::mutex>& lock) {
  if (!paymentsPending_ || queued_[0] + held_.size() + paymentHolds_ > 0 || terminated_) return;
  paymentsPending_ = false;
  PlayedFn sink = paymentsEnded_;
  if (!sink) return;
  // Keeps WaitIdle from returning while the sink runs unlocked.
  ++telling_;
  lock.unlock();
  try {
    sink();
  } catch (const std::exception& e) {
    LogError(kPlaySoundExecuteTag, e.what());
  }
  lock.lock();
  --telling_;
  idle_.notify_all();
}

void SoundQueue::VoiceFailed(std::unique_lock<std::mutex>& lock) {
  if (voiceDown_) return;
  // Set before the lock is released, so further failures in the same outage return at once without
  // another log entry or report.
  voiceDown_ = true;
  HealthFn health = health_;
  lock.unlock();
  const std::string why = LastSoundFailure();
  LogError(kPlaySoundExecuteTag, "语音播报失败：" + why);
  if (health) health(false, why);
  lock.lock();
}

void SoundQueue::VoiceWorks(std::unique_lock<std::mutex>& lock) {
  retry_.Succeeded();
  if (!voiceDown_) return;
  voiceDown_ = false;
  // What waited for the voice comes first, in the order it arrived.
  while (!held_.empty()) {
    // Taking from the back and pushing to the front keeps the order: held A, B, C go in as C, B, A
    // and leave the queue as A, B, C. They go ahead of everything queued and are not checked
    // against kCapacity.
    TryAgain(std::move(held_.back()), true);
    held_.pop_back();
  }
  HealthFn health = health_;
  lock.unlock();
  LogWarning(kPlaySoundExecuteTag, "语音播报恢复正常");
  if (health) health(true, {});
  lock.lock();
}

void SoundQueue::TryAgain(Announcement&& held, bool first) {
  Announcement again = std::move(held);
  // `all` is copied and kept, so the announcement can be refilled again should this try fail as
  // well.
  again.entries.assign(again.all.begin(), again.all.end());
  again.failed = false;
  entries_ += again.entries.size();
  ++Queued(again.kind);
  if (first) {
    sendQueue_.push_front(std::move(again));
  } else {
    sendQueue_.push_back(std::move(again));
  }
}

void SoundQueue::Hold(Announcement done) {
  if (held_.size() >= kCapacity) {
    // It stays waiting in the store and is announced at the next start.
    if (heldDropped_++ == 0)
      LogError(kPlaySoundExecuteTag,
               "too many announcements waiting for the voice; later ones wait for the next start");
    return;
  }
  held_.push_back(std::move(done));
  // Every announcement put aside moves the next try to a fresh back-off delay counted from now;
  // VoiceWorks resets the schedule.
  nextProbe_ = std::chrono::steady_clock::now() + retry_.Failed();
}

// Runs on the player thread when nothing is queued. Expired callbacks are collected first and
// called after unlocking, since m_ is not recursive and they may use the queue. Only one held
// announcement is sent back, as a test of the voice; if it succeeds, VoiceWorks brings the others.
void SoundQueue::Probe(std::unique_lock<std::mutex>& lock) {
  const auto now = std::chrono::system_clock::now();
  std::vector<PlayedFn> givenUp;
  for (auto it = held_.begin(); it != held_.end();) {
    if (now >= it->retryUntil) {
      givenUp.push_back(std::move(it->onGivenUp));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  if (!held_.empty()) {
    TryAgain(std::move(held_.front()), false);
    held_.pop_front();
  }
  if (held_.empty()) heldDropped_ = 0;
  lock.unlock();
  for (PlayedFn& fn : givenUp) {
    try {
      if (fn) fn();
    } catch (const std::exception& e) {
      LogError(kPlaySoundExecuteTag, e.what());
    }
  }
  lock.lock();
  TellPaymentsEnded(lock);
}

void SoundQueue::AddList(std::string str, Kind kind) {
  std::vector<std::string> one;
  one.push_back(std::move(str));
  AddAnnouncement(std::move(one), {}, kind);
}

void SoundQueue::AddShuzhi(uint32_t chr) {
  std::string file = ShuzhiFile(chr);
  if (!file.empty()) AddList(std::move(file));
}

void SoundQueue::ClearList() {
  {
    std::unique_lock lock(m_);
    if (playing_ && !sendQueue_.empty()) {
      // The announcement under way stays at the front while its entry plays: cut its rest.
      Announcement& current = sendQueue_.front();
      current.entries.clear();
      current.failed = true;
      // Starts behind the front element, so `current` stays valid for the count below.
      sendQueue_.erase(sendQueue_.begin() + 1, sendQueue_.end());
      ForgetAll();
      // ForgetAll has zeroed the counts, but the front announcement is still in the queue and
      // RunLoop will call Forget for it. Without this the unsigned count would wrap below zero and
      // the budget would look full.
      ++Queued(current.kind);
    } else {
      sendQueue_.clear();
      ForgetAll();
      // Here the sink runs on the thread that called ClearList. Payments in held_ still count as
      // pending and hold it back.
      TellPaymentsEnded(lock);
    }
  }
  idle_.notify_all();
}

size_t SoundQueue::Count() const {
  std::lock_guard lock(m_);
  return entries_;
}

size_t SoundQueue::Dropped(Kind kind) const {
  std::lock_guard lock(m_);
  return dropped_[kind == Kind::Payment ? 0 : 1];
}

// Payments kept aside in held_ do not count: the queue can be idle while they wait for their next
// try.
bool SoundQueue::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return idle_.wait_for(lock, timeout,
                        [this] { return sendQueue_.empty() && !playing_ && telling_ == 0; });
}

// The lock is held throughout except while waiting, playing or running callbacks. Each round does
// one thing: probes, finishes the front announcement, or plays one entry of it.
void SoundQueue::RunLoop() {
  std::unique_lock lock(m_);
  for (;;) {
    // Waits for an entry instead of polling, so an announcement starts the moment it is queued.
    // Payments kept aside try the voice again when their time comes.
    auto due = [this] { return !held_.empty() && std::chrono::steady_clock::now() >= nextProbe_; };
    auto ready = [this] { return terminated_ || !sendQueue_.empty(); };
    if (pollInterval_.count() > 0) {
      while (!ready() && !due()) {
        lock.unlock();
        std::this_thread::sleep_for(pollInterval_);
        lock.lock();
      }
    } else if (held_.empty()) {
      // Waiting without a time limit is enough here, because held_ grows only on this thread and
      // so cannot gain a probe time during the wait.
      notEmpty_.wait(lock, ready);
    } else {
      notEmpty_.wait_until(lock, nextProbe_, ready);
    }
    if (terminated_) break;
    // The wait can end by reaching nextProbe_ with nothing queued; there is no front element to
    // look at then.
    if (sendQueue_.empty()) {
      if (due()) Probe(lock);
      continue;
    }
    Announcement& current = sendQueue_.front();
    if (current.entries.empty()) {
      // Every entry has ended: the announcement is done.
      Announcement done = std::move(current);
      sendQueue_.pop_front();
      Forget(done);
      if (done.failed && done.retried) {
        Hold(std::move(done));
        TellPaymentsEnded(lock);  // held past the bound: it waits for the next start
        if (sendQueue_.empty()) idle_.notify_all();
        continue;
      }
      if (!done.failed) VoiceWorks(lock);
      if (done.onPlayed && !done.failed) {
        // Makes WaitIdle wait for the callback too, although the announcement has already left the
        // queue.
        playing_ = true;
        lock.unlock();
        try {
          done.onPlayed();
        } catch (const std::exception& e) {
          LogError(kPlaySoundExecuteTag, e.what());
        }
        lock.lock();
        playing_ = false;
      }
      TellPaymentsEnded(lock);
      if (sendQueue_.empty()) idle_.notify_all();
      continue;
    }
    // The entry is moved out because the queue may change while it plays unlocked. Its
    // announcement stays in front even when this was the last entry: with two entries Count goes
    // from 2 to 1 to 0, and the third round finishes the announcement.
    std::string entry = std::move(current.entries.front());
    current.entries.pop_front();
    --entries_;
    playing_ = true;
    lock.unlock();
    // Stays Failed if PlayEntry throws.
    PlayResult result = PlayResult::Failed;
    try {
      result = PlayEntry(entry);
    } catch (const std::exception& e) {
      // A failing entry ends that entry only: later announcements must still be heard.
      LogError(kPlayWavTag, e.what());
    }
    lock.lock();
    playing_ = false;
    // GivenUp is not a failure: a stalled or stopped sound neither reports an outage nor makes a
    // payment be repeated.
    if (result == PlayResult::Failed) VoiceFailed(lock);
    // ClearList or the destructor may have emptied the queue meanwhile.
    if (result == PlayResult::Failed && !sendQueue_.empty()) sendQueue_.front().failed = true;
    if (sendQueue_.empty()) idle_.notify_all();
  }
  playing_ = false;
  idle_.notify_all();
}

// "=12.50" is read as the amount "12.50", and a lone "=" plays nothing. Finding '=' ensures at
// least one character, so substr(1) stays in range.
PlayResult SoundQueue::PlayEntry(const std::string& entry) {
  if (entry.find('=') != std::string::npos) {
    std::string amount = entry.substr(1);
    if (amount.empty()) return PlayResult::Played;
    return PlayAmount(folder_, amount, *output_, &stopping_);
  }
  return PlayWav(folder_, entry, *output_);
}

}  // namespace tavro
