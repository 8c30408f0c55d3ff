#include "voice/PlaySound.h"

#include <sys/stat.h>

#include <exception>

#include "base/CpuAffinity.h"
#include "base/ExeFolder.h"
#include "voice/AmountReading.h"

namespace tavro {

std::string SoundFolder() {
  return ExeFolder() + "swav/";
}

void PlayWav(const std::string& folder, const std::string& name, TSoundOutput& output) {
  // Looked up anew for every file: sounds may be replaced while the station runs.
  std::string path = folder + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  output.PlayFile(path);
}

void PlayAmount(const std::string& folder, const std::string& amountText, TSoundOutput& output) {
  for (const std::string& file : AmountFiles(amountText)) PlayWav(folder, file, output);
}

TPlaySound::TPlaySound() : TPlaySound(SoundFolder(), std::make_shared<TAlsaOutput>()) {}

TPlaySound::TPlaySound(std::string folder, std::shared_ptr<TSoundOutput> output)
    : TPlaySound(std::move(folder), std::move(output), std::chrono::milliseconds(0)) {}

TPlaySound::TPlaySound(std::string folder, std::shared_ptr<TSoundOutput> output,
                       std::chrono::milliseconds pollInterval)
    : folder_(std::move(folder)),
      output_(std::move(output)),
      pollInterval_(pollInterval),
      thread_([this] {
        RunOnAllCpus();
        Execute();
      }) {}

TPlaySound::~TPlaySound() {
  {
    std::lock_guard lock(m_);
    terminated_ = true;
    FCmdList.clear();
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
  idle_.notify_all();
  thread_.join();
  // An add that was waiting for room returns without queueing; it must have left before the
  // queue goes.
  std::unique_lock lock(m_);
  addsGone_.wait(lock, [this] { return waitingAdds_ == 0; });
}

void TPlaySound::AddList(std::string aStr) {
  {
    std::unique_lock lock(m_);
    if (FCmdList.size() >= kCapacity && !terminated_) {
      ++waitingAdds_;
      notFull_.wait(lock, [this] { return terminated_ || FCmdList.size() < kCapacity; });
      if (--waitingAdds_ == 0 && terminated_) addsGone_.notify_all();
    }
    if (terminated_) return;  // the player is going away: nothing more will be played
    FCmdList.push_back(std::move(aStr));
  }
  notEmpty_.notify_one();
}

void TPlaySound::AddShuzhi(uint32_t aChr) {
  std::string file = ShuzhiFile(aChr);
  if (!file.empty()) AddList(std::move(file));
}

void TPlaySound::ClearList() {
  {
    std::lock_guard lock(m_);
    FCmdList.clear();
  }
  notFull_.notify_all();
  idle_.notify_all();
}

size_t TPlaySound::Count() const {
  std::lock_guard lock(m_);
  return FCmdList.size();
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
    std::string entry = std::move(FCmdList.front());
    FCmdList.pop_front();
    playing_ = true;
    lock.unlock();
    notFull_.notify_one();
    try {
      PlayEntry(entry);
    } catch (...) {
      // A failing entry ends that entry only: later announcements must still be heard.
    }
    lock.lock();
    playing_ = false;
    if (FCmdList.empty()) idle_.notify_all();
  }
  playing_ = false;
  idle_.notify_all();
}

void TPlaySound::PlayEntry(const std::string& entry) {
  if (entry.find('=') != std::string::npos) {
    std::string amount = entry.substr(1);
    if (!amount.empty()) PlayAmount(folder_, amount, *output_);
  } else {
    PlayWav(folder_, entry, *output_);
  }
}

}  // namespace tavro
