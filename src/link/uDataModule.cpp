/*
 * Keeps a SQLite table of message ids already handled, so that a repeated message is recognised
 * even after a restart. The constructor tries to open the store and survives a failure; CheckMsgId
 * and ForgetMsgId then open it themselves whenever db_ is null. ConnectDb prepares select_ and
 * insert_ once, CheckMsgId reuses them, and Close releases them together with the connection.
 * These methods take no lock and the prepared statements hold bindings between steps, so calls on
 * one object must not overlap.
 */
#include "link/uDataModule.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "app/StationConfig.h"
#include "app/ULogger.h"
#include "base/ExeFolder.h"

namespace tavro {

std::unique_ptr<TDataModuleSqlLite> DataModuleSqlLite;

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE \"TemBuff\" (\"ID\" integer PRIMARY KEY AUTOINCREMENT,\"sGuid\" varchar(50) "
    ",\"aNr\" text,\"cTime\" timestamp )";
constexpr const char* kCreateIndex = " CREATE UNIQUE INDEX index_sGuid on TemBuff (sGuid) ";

}  // namespace

TDataModuleSqlLite::TDataModuleSqlLite()
    : TDataModuleSqlLite(ExeFolder() + "Buff.dat", StorePassword()) {}

TDataModuleSqlLite::TDataModuleSqlLite(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)) {
  DataModuleCreate();
}

TDataModuleSqlLite::~TDataModuleSqlLite() {
  Close();
}

// May be called repeatedly or on a half-opened store: finalizing a null statement does nothing,
// and the pointers are cleared so that a second call finds nothing to release.
void TDataModuleSqlLite::Close() {
  sqlite3_finalize(select_);
  sqlite3_finalize(insert_);
  select_ = insert_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TDataModuleSqlLite::DataModuleCreate() {
  try {
    ConnectDb();
  } catch (const std::exception& e) {
    // The exception ends here, so construction succeeds without a store: db_ is null, openError_
    // keeps the reason, and the next lookup tries to connect again.
    openError_ = e.what();
    WriteLog(openError_ + "=DataModuleCreate=", ltError);
  }
}

void TDataModuleSqlLite::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // SQLite allocates err, so its text is copied before it is freed and the throw carries the
    // copy.
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw EStoreError(text);
  }
}

void TDataModuleSqlLite::ConnectDb() {
  Close();
  // SQLite would create the file 0644 (less the umask), and its WAL and shared-memory files take
  // the file's mode: made here first, so that the station's group may write the store too.
  int made = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
  // A negative result is normal when the file already exists; the descriptor only served to create
  // it, and SQLite opens the path itself.
  if (made >= 0) close(made);
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK) {
      // A failed open usually still leaves a handle that holds the message and must be closed,
      // which the outer catch does; without a handle only the result code can be translated.
      throw EStoreError(path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    }
    // A statement that meets another connection's lock retries for up to 5 s before it fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
    if (!password_.empty() &&
        sqlite3_key(db_, password_.data(), static_cast<int>(password_.size())) != SQLITE_OK) {
      throw EStoreError(path_ + ": " + sqlite3_errmsg(db_));
    }
    // The key is only tried by the first statement: a wrong password or a damaged file shows here.
    try {
      Exec("SELECT count(*) FROM sqlite_master");
    } catch (const EStoreError& e) {
      throw EStoreError(path_ + ": wrong password or damaged file (" + e.what() + ")");
    }
    // Takes effect only while the file holds no table yet, hence before the table is created.
    Exec("PRAGMA auto_vacuum = 1");
    Exec("PRAGMA journal_mode = WAL");
    // In WAL mode FULL syncs the log at each commit, so an id reported as recorded is meant to
    // survive a power cut.
    Exec("PRAGMA synchronous = FULL");
    CheckCreateTable();
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM TemBuff WHERE sGuid=?1", -1, &select_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO TemBuff (sGuid, aNr) VALUES (?1, ?2)", -1, &insert_,
                           nullptr) != SQLITE_OK) {
      throw EStoreError(path_ + ": " + sqlite3_errmsg(db_));
    }
    openError_.clear();
  } catch (...) {
    Close();
    throw;
  }
}

void TDataModuleSqlLite::CheckCreateTable() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='TemBuff'",
                         -1, &st, nullptr) != SQLITE_OK) {
    throw EStoreError(sqlite3_errmsg(db_));
  }
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc == SQLITE_ROW) return;
  if (rc != SQLITE_DONE) throw EStoreError(sqlite3_errmsg(db_));
  Exec(kCreateTable);
  Exec(kCreateIndex);
}

// Returns true when the id was already stored, false when this call has just stored it. For a new
// id "A1" the first call inserts and returns false, the second finds the row and returns true. A
// store error throws, so it is never mistaken for either answer.
bool TDataModuleSqlLite::CheckMsgId(const std::string& aMsgid, const std::string& aMsg) {
  if (!db_) ConnectDb();
  sqlite3_reset(select_);
  sqlite3_bind_text(select_, 1, aMsgid.data(), static_cast<int>(aMsgid.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(select_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::string text = sqlite3_errmsg(db_);
    sqlite3_reset(select_);
    throw EStoreError(text);
  }
  // Ends the read before the insert starts; a SELECT left on its row would keep its read
  // transaction open.
  sqlite3_reset(select_);
  if (rc == SQLITE_ROW) return true;
  sqlite3_reset(insert_);
  sqlite3_bind_text(insert_, 1, aMsgid.data(), static_cast<int>(aMsgid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_, 2, aMsg.data(), static_cast<int>(aMsg.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(insert_);
  // The message is copied before the reset, because later SQLite calls may replace it.
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) throw EStoreError(text);
  return false;
}

// Undoes the recording, so that the next CheckMsgId with this id returns false again. Deleting an
// id that is not stored also ends in SQLITE_DONE and counts as success.
void TDataModuleSqlLite::ForgetMsgId(const std::string& aMsgid) {
  if (!db_) ConnectDb();
  sqlite3_stmt* del = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM TemBuff WHERE sGuid=?1", -1, &del, nullptr) !=
      SQLITE_OK) {
    throw EStoreError(sqlite3_errmsg(db_));
  }
  sqlite3_bind_text(del, 1, aMsgid.data(), static_cast<int>(aMsgid.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(del);
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(del);
  if (rc != SQLITE_DONE) throw EStoreError(text);
}

}  // namespace tavro
