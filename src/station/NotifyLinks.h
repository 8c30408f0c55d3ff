// What notification handling needs of the billing-server link, as seen from the main window: the
// acknowledgement of a payment notification and the store of message ids already announced.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/uDataModule.h"

namespace tavro {

// Queues the acknowledgement of a notification (a MsgNotify frame carrying its id).
class TMsgIdSender {
 public:
  virtual ~TMsgIdSender() = default;
  virtual void SendMsgId(const std::string& aMsgId) = 0;
};

// Remembers the payments seen and whether each has been announced, across restarts. Every call
// throws when the store cannot answer.
class TMsgIdChecker {
 public:
  virtual ~TMsgIdChecker() = default;
  // The id's state; an id not recorded before (New) is recorded now with the notification text,
  // waiting for its announcement.
  virtual TMsgIdState CheckMsgId(const std::string& aMsgid, const std::string& aMsg) = 0;
  // Called on the player thread once the payment's announcement has been played to its end.
  virtual void MarkAnnounced(const std::string& aMsgid) = 0;
  // The payment can never be announced: it stays recorded, as a repeat for later deliveries.
  virtual void MarkUnannounceable(const std::string& aMsgid) = 0;
  // Removes a recorded id, so the payment counts as new at its next delivery.
  virtual void ForgetMsgId(const std::string& aMsgid) = 0;
  // The payments recorded but not announced (the station stopped first), oldest first: (id, text).
  virtual std::vector<std::pair<std::string, std::string>> WaitingPayments() = 0;
};

// The checker backed by the station's store, which must outlive every thread that calls it (the
// link thread and the sound queue's player).
class TStoreMsgIdChecker : public TMsgIdChecker {
 public:
  explicit TStoreMsgIdChecker(TDataModuleSqlLite& store) : store_(store) {}
  TMsgIdState CheckMsgId(const std::string& aMsgid, const std::string& aMsg) override {
    return store_.CheckMsgIdState(aMsgid, aMsg);
  }
  void MarkAnnounced(const std::string& aMsgid) override { store_.MarkAnnounced(aMsgid); }
  void MarkUnannounceable(const std::string& aMsgid) override { store_.MarkUnannounceable(aMsgid); }
  void ForgetMsgId(const std::string& aMsgid) override { store_.ForgetMsgId(aMsgid); }
  std::vector<std::pair<std::string, std::string>> WaitingPayments() override {
    return store_.WaitingPayments();
  }

 private:
  TDataModuleSqlLite& store_;
};

// A checker that keeps its ids in memory only, for tools, fuzzing and benchmarks that need the
// notification handling without a database file.
class TMemoryMsgIdChecker : public TMsgIdChecker {
 public:
  TMsgIdState CheckMsgId(const std::string& aMsgid, const std::string& aMsg) override {
    std::lock_guard lock(m_);
    auto [it, added] = ids_.try_emplace(aMsgid, Entry{TMsgIdState::Waiting, aMsg, ++order_});
    return added ? TMsgIdState::New : it->second.state;
  }
  void MarkAnnounced(const std::string& aMsgid) override { Set(aMsgid, TMsgIdState::Announced); }
  void MarkUnannounceable(const std::string& aMsgid) override {
    Set(aMsgid, TMsgIdState::Unannounceable);
  }
  void ForgetMsgId(const std::string& aMsgid) override {
    std::lock_guard lock(m_);
    ids_.erase(aMsgid);
  }
  std::vector<std::pair<std::string, std::string>> WaitingPayments() override {
    std::lock_guard lock(m_);
    std::map<long, std::pair<std::string, std::string>> byOrder;
    for (const auto& [id, e] : ids_) {
      if (e.state == TMsgIdState::Waiting) byOrder[e.order] = {id, e.text};
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [order, p] : byOrder) out.push_back(std::move(p));
    return out;
  }
  size_t Size() {
    std::lock_guard lock(m_);
    return ids_.size();
  }
  void Clear() {
    std::lock_guard lock(m_);
    ids_.clear();
  }
  TMsgIdState StateOf(const std::string& aMsgid) {
    std::lock_guard lock(m_);
    auto it = ids_.find(aMsgid);
    return it == ids_.end() ? TMsgIdState::New : it->second.state;
  }

 private:
  struct Entry {
    TMsgIdState state;
    std::string text;
    long order;
  };
  void Set(const std::string& aMsgid, TMsgIdState state) {
    std::lock_guard lock(m_);
    auto it = ids_.find(aMsgid);
    if (it != ids_.end()) it->second.state = state;
  }
  std::mutex m_;
  std::map<std::string, Entry> ids_;
  long order_ = 0;
};

}  // namespace tavro
