// What notification handling needs of the billing-server link, as seen from the main window: the
// acknowledgement of a payment notification and the store of message ids already announced.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/MessageIdStore.h"

namespace tavro {

// Queues the acknowledgement of a notification (a MsgNotify frame carrying its id).
class MsgIdSender {
 public:
  virtual ~MsgIdSender() = default;
  virtual void SendMsgId(const std::string& msgId) = 0;
};

// Remembers the payments seen and whether each has been announced, across restarts. Every call
// throws when the store cannot answer.
class MsgIdChecker {
 public:
  virtual ~MsgIdChecker() = default;
  // The id's state; an id not recorded before (New) is recorded now with the notification text,
  // waiting for its announcement.
  virtual MsgIdState CheckMsgId(const std::string& msgId, const std::string& msg) = 0;
  // Called on the player thread once the payment's announcement has been played to its end.
  virtual void MarkAnnounced(const std::string& msgId) = 0;
  // The payment can never be announced: it stays recorded, as a repeat for later deliveries.
  virtual void MarkUnannounceable(const std::string& msgId) = 0;
  // Removes a recorded id, so the payment counts as new at its next delivery.
  virtual void ForgetMsgId(const std::string& msgId) = 0;
  // The payments recorded but not announced (the station stopped first), oldest first.
  virtual std::vector<WaitingPayment> WaitingPayments() = 0;
  // One more run queues the payment's announcement.
  virtual void CountTry(const std::string& msgId) = 0;
};

// The checker backed by the station's store, which must outlive every thread that calls it (the
// link thread and the sound queue's player).
class StoreMsgIdChecker : public MsgIdChecker {
 public:
  explicit StoreMsgIdChecker(MessageIdStore& store) : store_(store) {}
  MsgIdState CheckMsgId(const std::string& msgId, const std::string& msg) override {
    return store_.CheckMsgIdState(msgId, msg);
  }
  void MarkAnnounced(const std::string& msgId) override { store_.MarkAnnounced(msgId); }
  void MarkUnannounceable(const std::string& msgId) override { store_.MarkUnannounceable(msgId); }
  void ForgetMsgId(const std::string& msgId) override { store_.ForgetMsgId(msgId); }
  std::vector<WaitingPayment> WaitingPayments() override { return store_.WaitingPayments(); }
  void CountTry(const std::string& msgId) override { store_.CountTry(msgId); }

 private:
  MessageIdStore& store_;
};

// A checker that keeps its ids in memory only, for tools, fuzzing and benchmarks that need the
// notification handling without a database file.
class MemoryMsgIdChecker : public MsgIdChecker {
 public:
  MsgIdState CheckMsgId(const std::string& msgId, const std::string& msg) override {
    std::lock_guard lock(m_);
    auto [it, added] =
        ids_.try_emplace(msgId, Entry{MsgIdState::Waiting, msg, ++order_, 1, std::time(nullptr)});
    return added ? MsgIdState::New : it->second.state;
  }
  void MarkAnnounced(const std::string& msgId) override { Set(msgId, MsgIdState::Announced); }
  void MarkUnannounceable(const std::string& msgId) override {
    Set(msgId, MsgIdState::Unannounceable);
  }
  void ForgetMsgId(const std::string& msgId) override {
    std::lock_guard lock(m_);
    ids_.erase(msgId);
  }
  std::vector<WaitingPayment> WaitingPayments() override {
    std::lock_guard lock(m_);
    std::map<long, WaitingPayment> byOrder;
    for (const auto& [id, e] : ids_) {
      if (e.state == MsgIdState::Waiting) byOrder[e.order] = {id, e.text, e.tries, e.arrived};
    }
    std::vector<WaitingPayment> out;
    for (auto& [order, p] : byOrder) out.push_back(std::move(p));
    return out;
  }
  void CountTry(const std::string& msgId) override {
    std::lock_guard lock(m_);
    auto it = ids_.find(msgId);
    if (it != ids_.end()) ++it->second.tries;
  }
  // Tests: makes a recorded payment older.
  void SetArrived(const std::string& msgId, int64_t arrived) {
    std::lock_guard lock(m_);
    auto it = ids_.find(msgId);
    if (it != ids_.end()) it->second.arrived = arrived;
  }
  size_t Size() {
    std::lock_guard lock(m_);
    return ids_.size();
  }
  void Clear() {
    std::lock_guard lock(m_);
    ids_.clear();
  }
  MsgIdState StateOf(const std::string& msgId) {
    std::lock_guard lock(m_);
    auto it = ids_.find(msgId);
    return it == ids_.end() ? MsgIdState::New : it->second.state;
  }

 private:
  struct Entry {
    MsgIdState state;
    std::string text;
    long order;
    int tries;
    int64_t arrived;
  };
  void Set(const std::string& msgId, MsgIdState state) {
    std::lock_guard lock(m_);
    auto it = ids_.find(msgId);
    if (it != ids_.end()) it->second.state = state;
  }
  std::mutex m_;
  std::map<std::string, Entry> ids_;
  long order_ = 0;
};

}  // namespace tavro
