#include "voice/PlaySound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "base/ExeFolder.h"
#include "base/ULogger.h"
#include "voice/AmountReading.h"

namespace tavro {

std::string SoundFolder() {
  return ExeFolder() + "swav/";
}

TPlayResult PlayWav(const std::string& folder, const std::string& name, TSoundOutput& output) {
  // Looked up anew for every file: sounds may be replaced while the station runs.
  std::string path = folder + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TPlayResult::Played;  // no sound for it
    WriteLog("cannot open sound file " + path + ": " + std::strerror(errno) + "=PlayWav=", ltError);
    return TPlayResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) return TPlayResult::Played;
  return output.PlayFile(path);
}

TPlayResult PlayAmount(const std::string& folder, const std::string& amountText,
                       TSoundOutput& output) {
  TPlayResult result = TPlayResult::Played;
  for (const std::string& file : AmountFiles(amountText)) {
    if (PlayWav(folder, file, output) == TPlayResult::Failed) result = TPlayResult::Failed;
  }
  return result;
}

TPlaySound::TPlaySound() : TPlaySound(SoundFolder(), std::make_shared<TAlsaOutput>()) {}

TPlaySound::TPlaySound(std::string folder, std::shared_ptr<TSoundOutput> output)
    : TPlaySound(std::move(folder), std::move(output), std::chrono::milliseconds(0)) {}

TPlaySound::TPlaySound(std::string folder, std::shared_ptr<TSoundOutput> output,
                       std::chrono::milliseconds pollInterval)
    : folder_(std::move(folder)),
      output_(std::move(output)),
      pollInterval_(pollInterval),
      thread_("tavro-player", [this] { Execute(); }) {}

TPlaySound::~TPlaySound() {
  {
    std::lock_guard lock(m_);
    terminated_ = true;
    FCmdList.clear();
    entries_ = 0;
  }
  notEmpty_.notify_all();
  idle_.notify_all();
  thread_.Join();
}

bool TPlaySound::AddAnnouncement(std::vector<std::string> entries, TPlayedFn onPlayed) {
  if (entries.empty()) return true;
  {
    std::lock_guard lock(m_);
    if (terminated_) return false;  // the player is going away: nothing more will be played
    if (FCmdList.size() >= kCapacity) {
      // The callers are the link and main threads, which must never wait for sound.
      WriteLog("sound queue full, announcement dropped: " + entries.front() + "=AddList=", ltError);
      return false;
    }
    entries_ += entries.size();
    FCmdList.push_back({std::deque<std::string>(std::make_move_iterator(entries.begin()),
                                                std::make_move_iterator(entries.end())),
                        std::move(onPlayed)});
  }
  notEmpty_.notify_one();
  return true;
}

void TPlaySound::AddList(std::string aStr) {
  std::vector<std::string> one;
  one.push_back(std::move(aStr));
  AddAnnouncement(std::move(one));
}

void TPlaySound::AddShuzhi(uint32_t aChr) {
  std::string file = ShuzhiFile(aChr);
  if (!file.empty()) AddList(std::move(file));
}

void TPlaySound::ClearList() {
  {
    std::lock_guard lock(m_);
    if (playing_ && !FCmdList.empty()) {
      // The announcement under way stays at the front while its entry plays: cut its rest.
      Announcement& current = FCmdList.front();
      current.entries.clear();
      current.failed = true;
      FCmdList.erase(FCmdList.begin() + 1, FCmdList.end());
    } else {
      FCmdList.clear();
    }
    entries_ = 0;
  }
  idle_.notify_all();
}

size_t TPlaySound::Count() const {
  std::lock_guard lock(m_);
  return entries_;
}

bool TPlaySound::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  return idle_.wait_for(lock, timeout, [this] { return FCmdList.empty() && !playing_; });
}

void TPlaySound::Execute() {
  std::unique_lock lock(m_);
  for (;;) {
    // Waits for an entry instead of polling, so an announcement starts the moment it is queued.
    if (pollInterval_.count() > 0) {
      while (!terminated_ && FCmdList.empty()) {
        lock.unlock();
        std::this_thread::sleep_for(pollInterval_);
        lock.lock();
      }
    } else {
      notEmpty_.wait(lock, [this] { return terminated_ || !FCmdList.empty(); });
    }
    if (terminated_) break;
    Announcement& current = FCmdList.front();
    if (current.entries.empty()) {
      // Every entry has ended: the announcement is done.
      Announcement done = std::move(current);
      FCmdList.pop_front();
      if (done.onPlayed && !done.failed) {
        playing_ = true;
        lock.unlock();
        try {
          done.onPlayed();
        } catch (const std::exception& e) {
          WriteLog(std::string(e.what()) + "=TPlaySound.Execute=", ltError);
        }
        lock.lock();
        playing_ = false;
      }
      if (FCmdList.empty()) idle_.notify_all();
      continue;
    }
    std::string entry = std::move(current.entries.front());
    current.entries.pop_front();
    --entries_;
    playing_ = true;
    lock.unlock();
    TPlayResult result = TPlayResult::Failed;
    try {
      result = PlayEntry(entry);
    } catch (const std::exception& e) {
      // A failing entry ends that entry only: later announcements must still be heard.
      WriteLog(std::string(e.what()) + "=PlayWav=", ltError);
    }
    lock.lock();
    playing_ = false;
    // ClearList or the destructor may have emptied the queue meanwhile.
    if (result == TPlayResult::Failed && !FCmdList.empty()) FCmdList.front().failed = true;
    if (FCmdList.empty()) idle_.notify_all();
  }
  playing_ = false;
  idle_.notify_all();
}

TPlayResult TPlaySound::PlayEntry(const std::string& entry) {
  if (entry.find('=') != std::string::npos) {
    std::string amount = entry.substr(1);
    if (amount.empty()) return TPlayResult::Played;
    return PlayAmount(folder_, amount, *output_);
  }
  return PlayWav(folder_, entry, *output_);
}

}  // namespace tavro
