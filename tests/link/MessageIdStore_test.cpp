// The message-id store on a real SQLCipher file, checked from outside with the sqlcipher shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "base/StationSettings.h"
#include "link/MessageIdStore.h"

namespace tavro::test {
namespace {

// Tests the message-id store on enciphered files in temporary folders, both through the store's
// own calls and from outside with the sqlcipher shell. Many tests record ids with one store, let
// it go out of scope and open a second one on the same file, so the later answers must come from
// disk. A check both asks and records: an id is new once, then waits until it is marked announced
// or unannounceable, unless it is forgotten. The shell also builds files with older table layouts,
// which the store has to upgrade when it opens them.
const std::string kPassword = "58kjm]{}!7tw";

// Runs SQL on a file with the sqlcipher shell; the key first when given.
std::string Shell(const std::string& file, const std::string& sql, const std::string& key = {}) {
  // The key has to be the first statement, because SQLCipher needs it before it reads the first
  // page. It is pasted between single quotes, so it must not contain one itself.
  std::string input = key.empty() ? "" : "PRAGMA key='" + key + "';\n";
  // Error text is merged into the output and the exit status forced to zero, so a test can look
  // for a message such as "not a database" in the returned string.
  return RunCommand("sqlcipher -batch '" + file + "' 2>&1 || true", input + sql + "\n");
}

TEST(MessageIdStore, NewThenRepeatAlsoAfterReopen) {
  TempDir dir;
  std::string file = dir / "Buff.dat";
  {
    MessageIdStore store(file, kPassword);
    ASSERT_TRUE(store.IsOpen()) << store.OpenError();
    // False means the id was new and is now recorded; true means a repeat. Asking therefore
    // changes the store, and the order of these lines matters.
    EXPECT_FALSE(store.CheckMsgId("A-1", R"({"Cmd":1,"MessageId":"A-1"})"));
    EXPECT_TRUE(store.CheckMsgId("A-1", "again"));
    EXPECT_FALSE(store.CheckMsgId("a-1", "case differs"));
    // The empty id is stored like every other id: new the first time, a repeat after that.
    EXPECT_FALSE(store.CheckMsgId("", "no id"));
    EXPECT_TRUE(store.CheckMsgId("", "no id again"));
    EXPECT_FALSE(store.CheckMsgId("支付-2", "中文"));
  }
  MessageIdStore again(file, kPassword);
  ASSERT_TRUE(again.IsOpen()) << again.OpenError();
  for (const char* id : {"A-1", "a-1", "", "支付-2"}) EXPECT_TRUE(again.CheckMsgId(id, "x")) << id;
  // An id that was not recorded before shows that the reopened store does not simply answer repeat
  // to everything.
  EXPECT_FALSE(again.CheckMsgId("A-2", "x"));
}

TEST(MessageIdStore, AForgottenIdCountsAsNewOnceMoreOnly) {
  TempDir dir;
  MessageIdStore store(dir / "Buff.dat", kPassword);
  ASSERT_FALSE(store.CheckMsgId("P-1", "first"));
  ASSERT_FALSE(store.CheckMsgId("P-2", "other"));
  store.ForgetMsgId("P-1");
  store.ForgetMsgId("never-seen");  // nothing to forget is no error
  // This check records P-1 again, which is why the next line gets a repeat.
  EXPECT_FALSE(store.CheckMsgId("P-1", "delivered again"));
  EXPECT_TRUE(store.CheckMsgId("P-1", "and again"));
  EXPECT_TRUE(store.CheckMsgId("P-2", "untouched"));
}

TEST(MessageIdStore, FileIsEncipheredAndReadableWithThePassword) {
  TempDir dir;
  std::string file = dir / "Buff.dat";
  {
    MessageIdStore store(file, kPassword);
    ASSERT_TRUE(store.IsOpen()) << store.OpenError();
    store.CheckMsgId("ID-1", R"({"Cmd":1,"je":"12.50"})");
  }
  // Read only after the store has gone out of scope: in WAL mode, recent pages can sit in a side
  // file while a connection is open.
  std::string bytes = ReadFile(file);
  // A plain SQLite file starts with this 16-byte text, its final zero byte included, hence the
  // explicit length.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("TemBuff"), std::string::npos);
  EXPECT_NE(Shell(file, "SELECT count(*) FROM sqlite_master;").find("not a database"),
            std::string::npos);

  EXPECT_EQ(Shell(file, "SELECT ID, sGuid, aNr, cTime IS NULL FROM TemBuff;", kPassword),
            "1|ID-1|{\"Cmd\":1,\"je\":\"12.50\"}|1\n");
  // Descending order by type puts "table" before "index". SQLite keeps the text of a CREATE
  // statement nearly as it was written, so even the odd spaces in the expected string count.
  std::string schema = Shell(
      file,
      "SELECT sql FROM sqlite_master WHERE name IN ('TemBuff','index_sGuid') ORDER BY type DESC;",
      kPassword);
  EXPECT_EQ(schema,
            "CREATE TABLE \"TemBuff\" (\"ID\" integer PRIMARY KEY AUTOINCREMENT,\"sGuid\" "
            "varchar(50) ,\"aNr\" text,\"cTime\" timestamp )\nCREATE UNIQUE INDEX index_sGuid on "
            "TemBuff (sGuid) \n");
  // Both settings are kept in the file itself, so a separate shell process sees what the store
  // chose.
  EXPECT_EQ(Shell(file, "PRAGMA auto_vacuum; PRAGMA journal_mode;", kPassword), "1\nwal\n");
}

TEST(MessageIdStore, EachPaymentKeepsWhereItStandsAcrossReopening) {
  TempDir dir;
  std::string file = dir / "Buff.dat";
  {
    MessageIdStore store(file, kPassword);
    // The ids are recorded out of alphabetical order, so the later result P-3, P-2 can only come
    // from the order of arrival, not from sorting by id.
    for (const char* id : {"P-3", "P-1", "P-2", "P-4"})
      ASSERT_EQ(store.CheckMsgIdState(id, std::string("text of ") + id), MsgIdState::New);
    EXPECT_EQ(store.CheckMsgIdState("P-1", "again"), MsgIdState::Waiting);
    store.MarkAnnounced("P-1");
    store.MarkUnannounceable("P-4");
    store.MarkAnnounced("never-recorded");  // nothing to mark is no error
  }
  MessageIdStore store(file, kPassword);
  ASSERT_TRUE(store.IsOpen()) << store.OpenError();
  using Rows = std::vector<std::pair<std::string, std::string>>;
  Rows rows;
  const int64_t now = std::time(nullptr);
  for (const WaitingPayment& p : store.WaitingPayments()) {
    rows.emplace_back(p.id, p.text);
    // Recording counts as the first try, and reopening the store adds none.
    EXPECT_EQ(p.tries, 1) << "the run that recorded it";
    EXPECT_NEAR(static_cast<double>(p.arrived), static_cast<double>(now), 60.0);
  }
  // Oldest first, with the text as it was recorded.
  EXPECT_EQ(rows, (Rows{{"P-3", "text of P-3"}, {"P-2", "text of P-2"}}));
  store.CountTry("P-2");
  store.CountTry("P-2");
  store.CountTry("never-recorded");
  // P-2 is the newer of the two waiting payments and so comes last: 1 try from recording plus 2
  // counted here gives 3.
  EXPECT_EQ(store.WaitingPayments().back().tries, 3) << "counted in the file";
  EXPECT_EQ(store.CheckMsgIdState("P-1", "x"), MsgIdState::Announced);
  EXPECT_EQ(store.CheckMsgIdState("P-2", "x"), MsgIdState::Waiting);
  EXPECT_EQ(store.CheckMsgIdState("P-4", "x"), MsgIdState::Unannounceable);
  EXPECT_TRUE(store.CheckMsgId("P-3", "the old call still answers repeat"));
  store.MarkAnnounced("P-3");
  store.MarkAnnounced("P-2");
  EXPECT_TRUE(store.WaitingPayments().empty());
}

// The tables of the earliest Buff.dat: TemBuff and its index only.
constexpr const char* kEarliestTables =
    "CREATE TABLE \"TemBuff\" (\"ID\" integer PRIMARY KEY AUTOINCREMENT,\"sGuid\" "
    "varchar(50) ,\"aNr\" text,\"cTime\" timestamp );\n"
    " CREATE UNIQUE INDEX index_sGuid on TemBuff (sGuid) ;\n";

// A Buff.dat whose TemWait predates the try counts gets them; its waiting payments count as
// recorded now, with no try yet.
TEST(MessageIdStore, WaitingPaymentsOfAnEarlierVersionGetTheirCounts) {
  TempDir dir;
  std::string file = dir / "Buff.dat";
  Shell(file,
        std::string(kEarliestTables) +
            "CREATE TABLE TemWait (sGuid text PRIMARY KEY, nState integer NOT NULL);\n"
            "INSERT INTO TemBuff (sGuid, aNr) VALUES ('W-1', 'one');\n"
            "INSERT INTO TemWait (sGuid, nState) VALUES ('W-1', 0);",
        kPassword);
  // The first run upgrades the file and reads 0 tries, then counts one; the second must read 1. A
  // repeated upgrade that reset the counts would fail here.
  for (int run = 0; run < 2; ++run) {
    MessageIdStore store(file, kPassword);
    ASSERT_TRUE(store.IsOpen()) << store.OpenError();
    auto waiting = store.WaitingPayments();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].tries, run);
    EXPECT_GT(waiting[0].arrived, std::time(nullptr) - 60);
    store.CountTry("W-1");
  }
}

// A full file system: the store says so (so the cashier is told the disk is full), records nothing
// half, and records again once there is room.
TEST(MessageIdStore, AFullDiskIsToldApartAndRecordingResumesWithRoom) {
  TempDir dir;
  const std::string mount = dir / "small";
  std::filesystem::create_directory(mount);
  if (std::system(("mount -t tmpfs -o size=600k tmpfs " + mount + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  // The destructor unmounts on every way out, a failed ASSERT included. It is declared after the
  // folder and before the store, so the store closes first, then the mount goes, then the folder
  // is removed.
  struct Unmount {
    std::string at;
    ~Unmount() { (void)std::system(("umount -l " + at).c_str()); }
  } unmount{mount};
  MessageIdStore store(mount + "/Buff.dat", kPassword);
  ASSERT_TRUE(store.IsOpen()) << store.OpenError();
  ASSERT_EQ(store.CheckMsgIdState("F-first", "before"), MsgIdState::New);
  // The rest of the room taken by another file.
  (void)std::system(("dd if=/dev/zero of=" + mount + "/filler bs=4k 2>/dev/null").c_str());
  // 400 texts of 4000 bytes make 1,600,000 bytes, far beyond the 600k mount, so the loop must hit
  // the limit even if the filler leaves some room.
  const std::string text(4000, 'x');
  bool full = false;
  int recorded = 0;
  for (int i = 0; i < 400 && !full; ++i) {
    try {
      ASSERT_EQ(store.CheckMsgIdState("F-" + std::to_string(i), text), MsgIdState::New);
      ++recorded;
    } catch (const StoreError& e) {
      full = true;
      EXPECT_TRUE(e.DiskFull()) << e.what();
      // Not recorded: asked again it is still new (once there is room).
      EXPECT_THROW(store.CheckMsgIdState("F-" + std::to_string(i), text), StoreError);
    }
  }
  ASSERT_TRUE(full) << "the file system never filled";
  std::filesystem::remove(mount + "/filler");
  EXPECT_EQ(store.CheckMsgIdState("F-after", text), MsgIdState::New);
  EXPECT_EQ(store.CheckMsgIdState("F-first", text), MsgIdState::Waiting) << "kept through it all";
  // The two extra are F-first and F-after. With 10 recorded in the loop, 12 must be waiting; the
  // id that failed is not among them.
  EXPECT_EQ(store.WaitingPayments().size(), static_cast<size_t>(recorded) + 2);
}

// A Buff.dat of an earlier version: only the table TemBuff. It is upgraded in place; what it holds
// counts as announced, so nothing is announced twice.
TEST(MessageIdStore, AnEarlierVersionsFileIsUpgradedInPlace) {
  TempDir dir;
  std::string file = dir / "Buff.dat";
  Shell(file,
        std::string(kEarliestTables) +
            "INSERT INTO TemBuff (sGuid, aNr) VALUES ('OLD-1', '{}'), ('OLD-2', '{}');",
        kPassword);
  {
    MessageIdStore store(file, kPassword);
    ASSERT_TRUE(store.IsOpen()) << store.OpenError();
    EXPECT_TRUE(store.WaitingPayments().empty());
    // The old file has no TemWait table, and an id without a row there counts as announced.
    EXPECT_EQ(store.CheckMsgIdState("OLD-2", "x"), MsgIdState::Announced);
    EXPECT_EQ(store.CheckMsgIdState("NEW-1", "n"), MsgIdState::New);
  }
  // Opened again: upgraded once, the rows and their order kept.
  MessageIdStore again(file, kPassword);
  ASSERT_TRUE(again.IsOpen()) << again.OpenError();
  // Only NEW-1 has a TemWait row, with state 0 for waiting. The old ids keep their numbers 1 and
  // 2, and the new one continues with 3.
  EXPECT_EQ(
      Shell(file, "SELECT ID, sGuid FROM TemBuff ORDER BY ID; SELECT sGuid, nState FROM TemWait;",
            kPassword),
      "1|OLD-1\n2|OLD-2\n3|NEW-1\nNEW-1|0\n");
  EXPECT_EQ(again.CheckMsgIdState("NEW-1", "n"), MsgIdState::Waiting);
}

TEST(MessageIdStore, WrongPasswordOrDamagedFileFailsClearly) {
  TempDir dir;
  std::string file = dir / "Buff.dat";
  { MessageIdStore store(file, kPassword); }
  WriteFile(dir / "junk.dat", std::string(8192, 'j'));
  // One good file with a wrong password and one junk file with the usual password: SQLCipher
  // cannot tell these cases apart, so both expect the same message.
  for (const auto& [path, password] :
       {std::pair{file, std::string("wrong")}, std::pair{dir / "junk.dat", kPassword}}) {
    SCOPED_TRACE(path);
    MessageIdStore store(path, password);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_NE(store.OpenError().find("wrong password or damaged file"), std::string::npos)
        << store.OpenError();
    // Every later check raises, so the caller logs it; nothing is announced as new.
    EXPECT_THROW(store.CheckMsgId("X", "x"), StoreError);
    EXPECT_THROW(store.CheckMsgId("X", "x"), StoreError);
  }
  // The failed attempt with the wrong password must leave the file usable.
  MessageIdStore right(file, kPassword);
  EXPECT_TRUE(right.IsOpen());
}

TEST(MessageIdStore, StationStoreLivesBesideTheExecutableUnderThePasswordSetting) {
  TempDir dir;
  WriteFile(dir / "keys.ini", "[keys]\nstore=another secret\n");
  {
    const StationSettings settings = LoadStationSettings(dir.Path());
    MessageIdStore store(settings.storePath, settings.storePassword);
    EXPECT_EQ(store.Path(), dir / "Buff.dat");
    EXPECT_FALSE(store.CheckMsgId("S-1", "x"));
  }
  EXPECT_EQ(Shell(dir / "Buff.dat", "SELECT sGuid FROM TemBuff;", "another secret"), "S-1\n");
  // The password from keys.ini replaces the usual one rather than adding to it, so the usual one
  // must fail on this file.
  MessageIdStore withDefault(dir / "Buff.dat", kPassword);
  EXPECT_FALSE(withDefault.IsOpen());
}

TEST(MessageIdStore, OpensLaterWhenTheFileBecomesUsable) {
  TempDir dir;
  // The constructor does not throw when it cannot open the file; the failure shows in IsOpen and
  // in the checks.
  MessageIdStore store(dir / "sub/Buff.dat", kPassword);  // folder missing
  EXPECT_FALSE(store.IsOpen());
  EXPECT_THROW(store.CheckMsgId("X", "x"), StoreError);
  std::filesystem::create_directories(dir / "sub");
  // Nothing but the folder has changed, so the check itself must try to open the file again.
  EXPECT_FALSE(store.CheckMsgId("X", "x"));
  EXPECT_TRUE(store.IsOpen());
}

}  // namespace
}  // namespace tavro::test
