/*
 * Records payment messages in a SQLite file so that an id received twice is recognised, and tracks
 * which of them still await their announcement. TemBuff holds one row per id, TemWait a second one
 * until the id is announced, and waiting_ mirrors TemWait's ids and states in memory. An id is New
 * at its first check, then Waiting, then Announced or Unannounceable. Calls taking an id lock m_
 * and open the database if it is not open, so a failed opening is tried again at the next use.
 * They write the file before changing waiting_, so a failed write leaves the two in step.
 */
#include "link/MessageIdStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <string_view>

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kDataModuleCreateTag = "DataModuleCreate";

namespace {

// Only sGuid and aNr are filled by the insert below; ID grows with each row and gives
// WaitingPayments its order.
constexpr const char* kCreateTable =
    "CREATE TABLE \"TemBuff\" (\"ID\" integer PRIMARY KEY AUTOINCREMENT,\"sGuid\" varchar(50) "
    ",\"aNr\" text,\"cTime\" timestamp )";
constexpr const char* kCreateIndex = " CREATE UNIQUE INDEX index_sGuid on TemBuff (sGuid) ";
// The payments not announced yet, beside TemBuff. Rows of TemBuff without one here are announced.
constexpr const char* kCreateWaitTable =
    "CREATE TABLE IF NOT EXISTS TemWait (sGuid text PRIMARY KEY, nState integer NOT NULL, "
    "nTries integer NOT NULL DEFAULT 0, nArrived integer NOT NULL DEFAULT 0)";

// Stored in the file, so the values must stay as they are. The query in WaitingPayments spells
// this one out as 0.
constexpr int kStateWaiting = 0;
constexpr int kStateUnannounceable = 2;

}  // namespace

MessageIdStore::MessageIdStore(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)) {
  OpenStore();
}

MessageIdStore::~MessageIdStore() {
  Close();
}

// Takes no lock, since calls arriving through ConnectDb already hold m_. It also works on a
// half-opened store, because finalizing a null statement does nothing.
void MessageIdStore::Close() {
  for (sqlite3_stmt** st :
       {&select_, &insert_, &insertWait_, &setWait_, &deleteWait_, &countTry_}) {
    sqlite3_finalize(*st);
    *st = nullptr;
  }
  waiting_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Keeps a failed opening from escaping the constructor: the text stays in openError_ and db_ stays
// null.
void MessageIdStore::OpenStore() {
  try {
    ConnectDb();
  } catch (const std::exception& e) {
    openError_ = e.what();
    LogError(kDataModuleCreateTag, openError_);
  }
}

void MessageIdStore::Exec(const char* sql) {
  char* err = nullptr;
  if (int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    Fail(rc, text);
  }
}

// Always throws. The mask reduces an extended code to its primary one: 778 (SQLITE_IOERR_WRITE) &
// 0xFF is 10, SQLITE_IOERR.
void MessageIdStore::Fail(int rc, const std::string& text) {
  // SQLite reports a full file system as SQLITE_FULL, or as an I/O error whose errno says so.
  const bool full = (rc & 0xFF) == SQLITE_FULL || (db_ != nullptr && (rc & 0xFF) == SQLITE_IOERR &&
                                                   sqlite3_system_errno(db_) == ENOSPC);
  throw StoreError(text.empty() && db_ ? sqlite3_errmsg(db_) : text, full);
}

// Files written before the counts existed get them; their waiting payments count as just
// recorded.
void MessageIdStore::AddWaitColumns() {
  bool tries = false, arrived = false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA table_info(TemWait)", -1, &st, nullptr) != SQLITE_OK)
    throw StoreError(sqlite3_errmsg(db_));
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    std::string_view n = name ? name : "";
    tries = tries || n == "nTries";
    arrived = arrived || n == "nArrived";
  }
  sqlite3_finalize(st);
  if (!tries) Exec("ALTER TABLE TemWait ADD COLUMN nTries integer NOT NULL DEFAULT 0");
  // Without the update, the default 0 would date old payments to 1970; nArrived is in Unix
  // seconds, as in insertWait_.
  if (!arrived) {
    Exec("ALTER TABLE TemWait ADD COLUMN nArrived integer NOT NULL DEFAULT 0");
    const std::string now = std::to_string(std::time(nullptr));
    Exec(("UPDATE TemWait SET nArrived=" + now).c_str());
  }
}

// Opens everything or nothing: any error closes the handle again, so callers need to test only
// db_.
void MessageIdStore::ConnectDb() {
  Close();
  // SQLite would create the file 0644 (less the umask), and its WAL and shared-memory files take
  // the file's mode: made here first, so that the station's group may write the store too.
  int made = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
  // A failed create is passed over, as it is normal when the file exists; sqlite3_open_v2 reports
  // a file that cannot be used.
  if (made >= 0) close(made);
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK) {
      throw StoreError(path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db_, 5000);
    // The key has to be set before any statement reads the file.
    if (!password_.empty() &&
        sqlite3_key(db_, password_.data(), static_cast<int>(password_.size())) != SQLITE_OK) {
      throw StoreError(path_ + ": " + sqlite3_errmsg(db_));
    }
    // The key is only tried by the first statement: a wrong password or a damaged file shows here.
    try {
      Exec("SELECT count(*) FROM sqlite_master");
    } catch (const StoreError& e) {
      throw StoreError(path_ + ": wrong password or damaged file (" + e.what() + ")");
    }
    // Takes effect only while the file holds no table yet, hence before the table is created.
    Exec("PRAGMA auto_vacuum = 1");
    Exec("PRAGMA journal_mode = WAL");
    // With WAL, FULL syncs the log at every commit, so a recorded id is still known after a power
    // cut.
    Exec("PRAGMA synchronous = FULL");
    CheckCreateTable();
    Exec(kCreateWaitTable);
    AddWaitColumns();
    // Preparing checks table and column names, so this has to follow CheckCreateTable and
    // AddWaitColumns.
    auto prepare = [this](const char* sql, sqlite3_stmt** st) {
      if (sqlite3_prepare_v2(db_, sql, -1, st, nullptr) != SQLITE_OK)
        throw StoreError(path_ + ": " + sqlite3_errmsg(db_));
    };
    prepare("SELECT 1 FROM TemBuff WHERE sGuid=?1", &select_);
    prepare("INSERT INTO TemBuff (sGuid, aNr) VALUES (?1, ?2)", &insert_);
    // nTries starts at 1, so the recording itself counts as the first try and one CountTry makes
    // it 2.
    prepare(
        "INSERT OR REPLACE INTO TemWait (sGuid, nState, nTries, nArrived) "
        "VALUES (?1, ?3, 1, strftime('%s','now'))",
        &insertWait_);
    prepare("UPDATE TemWait SET nTries=nTries+1 WHERE sGuid=?1", &countTry_);
    prepare("UPDATE TemWait SET nState=?3 WHERE sGuid=?1", &setWait_);
    prepare("DELETE FROM TemWait WHERE sGuid=?1", &deleteWait_);
    LoadWaiting();
    openError_.clear();
  } catch (...) {
    Close();
    throw;
  }
}

void MessageIdStore::CheckCreateTable() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='TemBuff'",
                         -1, &st, nullptr) != SQLITE_OK) {
    throw StoreError(sqlite3_errmsg(db_));
  }
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) return;
  if (rc != SQLITE_DONE) throw StoreError(sqlite3_errmsg(db_));
  Exec(kCreateTable);
  Exec(kCreateIndex);
}

// A partial load must not be used: an id in TemBuff but missing from waiting_ would pass for
// announced. Hence any end other than SQLITE_DONE throws.
void MessageIdStore::LoadWaiting() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT sGuid, nState FROM TemWait", -1, &st, nullptr) != SQLITE_OK)
    throw StoreError(sqlite3_errmsg(db_));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    waiting_[id ? std::string(id, static_cast<size_t>(sqlite3_column_bytes(st, 0))) : ""] =
        sqlite3_column_int(st, 1);
  }
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw StoreError(text);
}

// Runs a prepared write with ?1 = a, ?2 = *b (when given) and ?3 = n.
void MessageIdStore::Step(sqlite3_stmt* st, const std::string& a, const std::string* b, int n) {
  sqlite3_reset(st);
  sqlite3_bind_text(st, 1, a.data(), static_cast<int>(a.size()), SQLITE_TRANSIENT);
  if (b != nullptr)
    sqlite3_bind_text(st, 2, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
  // The count is the highest parameter number, not how many are used: setWait_ has ?1 and ?3 and
  // gives 3, deleteWait_ gives 1.
  if (sqlite3_bind_parameter_count(st) >= 3) sqlite3_bind_int(st, 3, n);
  int rc = sqlite3_step(st);
  // The message is copied first because the reset may replace it.
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(st);
  if (rc != SQLITE_DONE) Fail(rc, text);
}

// Not a pure query: an unknown id is recorded by the call, so a second call with it returns true.
bool MessageIdStore::CheckMsgId(const std::string& msgId, const std::string& msg) {
  return CheckMsgIdState(msgId, msg) != MsgIdState::New;
}

MsgIdState MessageIdStore::CheckMsgIdState(const std::string& msgId, const std::string& msg) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  sqlite3_reset(select_);
  sqlite3_bind_text(select_, 1, msgId.data(), static_cast<int>(msgId.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(select_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::string text = sqlite3_errmsg(db_);
    sqlite3_reset(select_);
    throw StoreError(text);
  }
  // Ends the read before the write transaction begins; rc keeps the result.
  sqlite3_reset(select_);
  if (rc == SQLITE_ROW) {
    auto it = waiting_.find(msgId);
    if (it == waiting_.end()) return MsgIdState::Announced;
    return it->second == kStateUnannounceable ? MsgIdState::Unannounceable : MsgIdState::Waiting;
  }
  // Both rows or neither: one transaction, one sync to disk.
  Exec("BEGIN IMMEDIATE");
  try {
    Step(insert_, msgId, &msg);
    Step(insertWait_, msgId, nullptr, kStateWaiting);
    Exec("COMMIT");
  } catch (...) {
    // The result is ignored so that the first error is the one rethrown. A transaction left open
    // would make the next BEGIN fail.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  waiting_[msgId] = kStateWaiting;
  return MsgIdState::New;
}

// The TemBuff row stays, so a repeated delivery is still recognised. An id with no TemWait row
// changes nothing.
void MessageIdStore::MarkAnnounced(const std::string& msgId) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  Step(deleteWait_, msgId);
  waiting_.erase(msgId);
}

// The TemWait row stays with its new state, which keeps the payment out of WaitingPayments, also
// after a restart.
void MessageIdStore::MarkUnannounceable(const std::string& msgId) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  auto it = waiting_.find(msgId);
  if (it == waiting_.end()) return;  // not recorded, or announced already
  Step(setWait_, msgId, nullptr, kStateUnannounceable);
  it->second = kStateUnannounceable;
}

void MessageIdStore::CountTry(const std::string& msgId) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  Step(countTry_, msgId);
}

// Reads the file rather than waiting_, which has neither the message text nor the counts. Payments
// come in the order they were recorded.
std::vector<WaitingPayment> MessageIdStore::WaitingPayments() {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(
          db_,
          "SELECT b.sGuid, b.aNr, w.nTries, w.nArrived FROM TemWait w JOIN TemBuff b "
          "ON b.sGuid = w.sGuid WHERE w.nState = 0 ORDER BY b.ID",
          -1, &st, nullptr) != SQLITE_OK) {
    throw StoreError(sqlite3_errmsg(db_));
  }
  std::vector<WaitingPayment> out;
  auto column = [st](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    out.push_back({column(0), column(1), sqlite3_column_int(st, 2), sqlite3_column_int64(st, 3)});
  }
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw StoreError(text);
  return out;
}

// Removes both rows together, so the same id counts as New when it arrives again.
void MessageIdStore::ForgetMsgId(const std::string& msgId) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  sqlite3_stmt* del = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM TemBuff WHERE sGuid=?1", -1, &del, nullptr) !=
      SQLITE_OK) {
    throw StoreError(sqlite3_errmsg(db_));
  }
  Exec("BEGIN IMMEDIATE");
  try {
    Step(del, msgId);
    Step(deleteWait_, msgId);
    Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_finalize(del);
    throw;
  }
  sqlite3_finalize(del);
  waiting_.erase(msgId);
}

}  // namespace tavro
