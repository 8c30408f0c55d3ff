// The message-id store: every payment notification's "MessageId" is recorded in the SQLCipher
// database Buff.dat beside the executable (the station owns the one store), so a payment is
// announced once only, even across restarts. One connection stays open for the life of the program;
// only the link thread calls CheckMsgId (one call at a time, so no lock).
//
// The file is enciphered under the store password (setting keys.ini [keys] store). It is written
// in WAL mode with synchronous FULL, so an id that CheckMsgId has recorded survives a power cut.
//
// Payments not announced yet also have a row in the small table TemWait (sGuid, nState, nTries,
// nArrived): recorded and waiting for their announcement to be played to its end (0), or never to
// be announced (2); with the runs that queued its announcement and when it was recorded. A
// payment is announced once its row there is gone. A station killed while a payment waits
// announces it at its next start from the text kept in TemBuff.aNr. A file written before TemWait
// existed gets it at its first open; everything it holds counts as announced. TemWait is read into
// memory at open, so a repeat costs the lookup it always cost.
//
// The link thread records and looks up ids; the player thread marks payments announced. Calls are
// serialised by the store itself.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavro {

class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& text, bool diskFull = false)
      : std::runtime_error(text), diskFull_(diskFull) {}
  // The file system had no room for the write (the store itself is sound).
  bool DiskFull() const { return diskFull_; }

 private:
  bool diskFull_;
};

// Where a payment stands in the store.
enum class MsgIdState {
  New,            // not recorded before: recorded now, waiting for its announcement
  Waiting,        // recorded, its announcement not yet played to its end
  Announced,      // announced (or recorded by an earlier version of the station)
  Unannounceable  // recorded, never to be announced (no details in it, or its voice given up)
};

// A payment recorded and still waiting for its announcement.
struct WaitingPayment {
  std::string id;
  std::string text;     // the notification's text
  int tries = 0;        // runs of the station that queued its announcement
  int64_t arrived = 0;  // when it was recorded (seconds since the epoch)
  bool operator==(const WaitingPayment&) const = default;
};

class MessageIdStore {
 public:
  // The store in `path` under `password` (the station's: Buff.dat beside the executable under
  // keys.ini [keys] store, see StationSettings). An empty password gives a plain, unenciphered
  // SQLite file (benchmark reference). A failure to open (folder not writable, wrong password,
  // damaged file) is logged ("...=DataModuleCreate=") and kept in OpenError(); every CheckMsgId
  // then tries to open again and raises while that fails.
  MessageIdStore(std::string path, std::string password);
  ~MessageIdStore();
  MessageIdStore(const MessageIdStore&) = delete;
  MessageIdStore& operator=(const MessageIdStore&) = delete;

  // True when msgId is already recorded (a repeat); otherwise records msgId with the whole
  // notification text msg and returns false. Ids compare exactly (case-sensitive); the empty id
  // is an id. Both texts are UTF-8. Raises StoreError on any database error (the id is then not
  // recorded).
  bool CheckMsgId(const std::string& msgId, const std::string& msg);

  // Like CheckMsgId, telling a repeat's state apart.
  MsgIdState CheckMsgIdState(const std::string& msgId, const std::string& msg);

  // Marks a recorded payment as announced, or as one that can never be announced; an id that is
  // not recorded is left alone. Raises StoreError on any database error.
  void MarkAnnounced(const std::string& msgId);
  void MarkUnannounceable(const std::string& msgId);

  // The payments recorded and still waiting for their announcement, oldest first.
  std::vector<WaitingPayment> WaitingPayments();
  // One more run queues the payment's announcement (counted towards giving it up).
  void CountTry(const std::string& msgId);

  // Removes a recorded id, so that its next delivery counts as new (a payment whose announcement
  // failed). Raises StoreError on any database error.
  void ForgetMsgId(const std::string& msgId);

  bool IsOpen() const { return db_ != nullptr; }
  const std::string& OpenError() const { return openError_; }
  const std::string& Path() const { return path_; }

 private:
  void OpenStore();
  void ConnectDb();
  void CheckCreateTable();
  void LoadWaiting();
  void Step(sqlite3_stmt* st, const std::string& a, const std::string* b = nullptr, int n = 0);
  void Exec(const char* sql);
  [[noreturn]] void Fail(int rc, const std::string& text = {});
  void AddWaitColumns();
  void Close();

  std::mutex m_;
  std::string path_;
  std::string password_;
  std::string openError_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insertWait_ = nullptr;
  sqlite3_stmt* setWait_ = nullptr;
  sqlite3_stmt* deleteWait_ = nullptr;
  sqlite3_stmt* countTry_ = nullptr;
  // TemWait in memory: id → 0 waiting, 2 never announceable.
  std::unordered_map<std::string, int> waiting_;
};

}  // namespace tavro
