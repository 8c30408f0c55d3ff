#include "link/uDataModule.h"

#include <sqlite3.h>

#include <string_view>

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
// Where each payment stands, beside the columns above. Rows from before the column existed are
// payments that were announced then.
constexpr const char* kAddStateColumn =
    "ALTER TABLE TemBuff ADD COLUMN nState integer NOT NULL DEFAULT 1";
// Only waiting rows are indexed: the start-up scan stays quick in a table of a million payments.
constexpr const char* kCreateWaitingIndex =
    "CREATE INDEX IF NOT EXISTS index_waiting ON TemBuff (ID) WHERE nState = 0";

constexpr int kStateWaiting = 0;
constexpr int kStateAnnounced = 1;
constexpr int kStateUnannounceable = 2;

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

void TDataModuleSqlLite::Close() {
  sqlite3_finalize(select_);
  sqlite3_finalize(insert_);
  sqlite3_finalize(setState_);
  select_ = insert_ = setState_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void TDataModuleSqlLite::DataModuleCreate() {
  try {
    ConnectDb();
  } catch (const std::exception& e) {
    openError_ = e.what();
    WriteLog(openError_ + "=DataModuleCreate=", ltError);
  }
}

void TDataModuleSqlLite::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw EStoreError(text);
  }
}

void TDataModuleSqlLite::ConnectDb() {
  Close();
  int rc =
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  try {
    if (rc != SQLITE_OK) {
      throw EStoreError(path_ + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    }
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
    Exec("PRAGMA synchronous = FULL");
    CheckCreateTable();
    CheckStateColumn();
    if (sqlite3_prepare_v2(db_, "SELECT nState FROM TemBuff WHERE sGuid=?1", -1, &select_,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO TemBuff (sGuid, aNr, nState) VALUES (?1, ?2, 0)", -1,
                           &insert_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "UPDATE TemBuff SET nState=?2 WHERE sGuid=?1", -1, &setState_,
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

void TDataModuleSqlLite::CheckStateColumn() {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA table_info(TemBuff)", -1, &st, nullptr) != SQLITE_OK) {
    throw EStoreError(sqlite3_errmsg(db_));
  }
  bool found = false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    if (name != nullptr && std::string_view(name) == "nState") found = true;
  }
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw EStoreError(text);
  if (!found) Exec(kAddStateColumn);  // a file of an earlier version: upgraded in place
  Exec(kCreateWaitingIndex);
}

bool TDataModuleSqlLite::CheckMsgId(const std::string& aMsgid, const std::string& aMsg) {
  return CheckMsgIdState(aMsgid, aMsg) != TMsgIdState::New;
}

TMsgIdState TDataModuleSqlLite::CheckMsgIdState(const std::string& aMsgid,
                                                const std::string& aMsg) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  sqlite3_reset(select_);
  sqlite3_bind_text(select_, 1, aMsgid.data(), static_cast<int>(aMsgid.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(select_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::string text = sqlite3_errmsg(db_);
    sqlite3_reset(select_);
    throw EStoreError(text);
  }
  if (rc == SQLITE_ROW) {
    int state = sqlite3_column_int(select_, 0);
    sqlite3_reset(select_);
    return state == kStateWaiting          ? TMsgIdState::Waiting
           : state == kStateUnannounceable ? TMsgIdState::Unannounceable
                                           : TMsgIdState::Announced;
  }
  sqlite3_reset(select_);
  sqlite3_reset(insert_);
  sqlite3_bind_text(insert_, 1, aMsgid.data(), static_cast<int>(aMsgid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert_, 2, aMsg.data(), static_cast<int>(aMsg.size()), SQLITE_TRANSIENT);
  rc = sqlite3_step(insert_);
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) throw EStoreError(text);
  return TMsgIdState::New;
}

void TDataModuleSqlLite::SetState(const std::string& aMsgid, int state) {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  sqlite3_reset(setState_);
  sqlite3_bind_text(setState_, 1, aMsgid.data(), static_cast<int>(aMsgid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(setState_, 2, state);
  int rc = sqlite3_step(setState_);
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(setState_);
  if (rc != SQLITE_DONE) throw EStoreError(text);
}

void TDataModuleSqlLite::MarkAnnounced(const std::string& aMsgid) {
  SetState(aMsgid, kStateAnnounced);
}

void TDataModuleSqlLite::MarkUnannounceable(const std::string& aMsgid) {
  SetState(aMsgid, kStateUnannounceable);
}

std::vector<std::pair<std::string, std::string>> TDataModuleSqlLite::WaitingPayments() {
  std::lock_guard lock(m_);
  if (!db_) ConnectDb();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT sGuid, aNr FROM TemBuff WHERE nState = 0 ORDER BY ID", -1,
                         &st, nullptr) != SQLITE_OK) {
    throw EStoreError(sqlite3_errmsg(db_));
  }
  std::vector<std::pair<std::string, std::string>> out;
  auto column = [st](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.emplace_back(column(0), column(1));
  std::string text = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw EStoreError(text);
  return out;
}

void TDataModuleSqlLite::ForgetMsgId(const std::string& aMsgid) {
  std::lock_guard lock(m_);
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
