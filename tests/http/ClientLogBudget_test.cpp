// The daily budget of local clients' text in the log: the bytes it charges are the bytes the log
// writer writes, the day's entries stop at the budget with one notice, and what was left out is
// told when the day turns and when the command server stops.
#include <gtest/gtest.h>

#include <atomic>

#include "HttpTestSupport.h"
#include "http/ClientLogBudget.h"
#include "http/CommandServer.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A logger and a budget on one settable wall clock.
class ClientLogBudgetTest : public ::testing::Test {
 protected:
  LogClock Clock() {
    return [this] { return now_.load(); };
  }
  std::string Text(LogType type, std::chrono::system_clock::time_point day) {
    log_->FlushAll();
    return test::TodaysLog(type, log_.Folder(), day);
  }
  uintmax_t Size(LogType type) { return log_.Text(type).size(); }

  test::TempDir dir_;
  std::atomic<std::chrono::system_clock::time_point> now_{std::chrono::system_clock::now()};
  test::ScopedLogFolder log_{dir_ / "log/", Clock()};
};

TEST_F(ClientLogBudgetTest, ChargesWhatTheLogWriterWrites) {
  const std::string texts[] = {
      "",
      "{\"Cmd\":1}",
      "张三 \t tab",
      "line\r\nbreaks\nand\rcarriage returns",
      std::string("\x01\x02\x7f\x1b[31m", 7),
      std::string(4096, '\0'),
  };
  ClientLogBudget budget(SIZE_MAX, Clock());
  // The first entry of a file also brings the byte-order mark.
  LogInfo(kNoTag, "start");
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    uintmax_t before = Size(LogType::Normal);
    ASSERT_TRUE(budget.Write(LogType::Normal, kNoTag, t));
    EXPECT_EQ(Size(LogType::Normal) - before, ClientLogBudget::EntryBytes(t));
  }
}

TEST_F(ClientLogBudgetTest, StopsAtTheBudgetAndTellsWhatWasLeftOutAtTheDayTurn) {
  const auto day1 = now_.load();
  const std::string entry(100, 'b');
  const size_t each = ClientLogBudget::EntryBytes(entry);
  {
    ClientLogBudget budget(10 * each + each / 2, Clock());
    int written = 0;
    for (int i = 0; i < 50; ++i)
      written += budget.Write(i % 2 ? LogType::Normal : LogType::Error, kNoTag, entry);
    EXPECT_EQ(written, 10);
    EXPECT_EQ(budget.Counts().leftOutEntries, 40u);
    EXPECT_EQ(budget.Counts().leftOutBytes, 40 * each);
    std::string normal = Text(LogType::Normal, day1), errors = Text(LogType::Error, day1);
    EXPECT_EQ(Count(normal, entry) + Count(errors, entry), 10u);
    EXPECT_EQ(Count(errors, "reached today's log budget"), 1u) << errors;

    // The next day: the summary of the one before, then entries again.
    now_ = day1 + 24h;
    EXPECT_TRUE(budget.Write(LogType::Normal, kNoTag, "next day"));
    std::string next = Text(LogType::Normal, now_.load());
    EXPECT_NE(next.find(": 40 entries (" + std::to_string(40 * each) + " bytes)"),
              std::string::npos)
        << next;
    EXPECT_EQ(budget.Counts().leftOutEntries, 0u);
    EXPECT_EQ(budget.Counts().bytes, ClientLogBudget::EntryBytes("next day"));

    // Left out again; told once more when the budget goes.
    for (int i = 0; i < 20; ++i) budget.Write(LogType::Normal, kNoTag, entry);
  }
  std::string next = Text(LogType::Normal, now_.load());
  EXPECT_EQ(Count(next, "of local clients' text left out of the log"), 2u) << next;
  EXPECT_NE(next.find(": 10 entries ("), std::string::npos) << next;
}

// The attack: 4 KiB /root/ bodies as fast as one connection sends them. The log takes the budget
// and no more; the summary comes when the server stops.
TEST_F(ClientLogBudgetTest, RootBodyFloodStaysWithinTheBudget) {
  constexpr size_t kBudget = 256 * 1024;
  auto budget = std::make_shared<ClientLogBudget>(kBudget, Clock());
  CashierAccount account;
  HttpServerOptions o;
  o.port = 0;
  o.threads = 2;
  auto server =
      std::make_unique<CommandServer>(0, o, ForwardTarget{}, account, ForwardLimits{}, budget);
  const uintmax_t before = Size(LogType::Normal) + Size(LogType::Error);
  const std::string body = "{\"Cmd\":7,\"x\":\"" + std::string(4096 - 17, 'f') + "\"}";
  const std::string request =
      "POST /root/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  constexpr int kRequests = 400;
  RawClient c("127.0.0.1", server->Server().LocalEndpoint().port());
  for (int i = 0; i < kRequests; ++i) {
    c.Send(request);
    ASSERT_NE(c.ReadUntil("没有此命令\"}", 5s).find("200 OK"), std::string::npos);
  }
  const uintmax_t grown = Size(LogType::Normal) + Size(LogType::Error) - before;
  std::printf("%d bodies of %zu bytes: the log grew by %ju bytes (budget %zu)\n", kRequests,
              body.size(), grown, kBudget);
  EXPECT_LE(grown, kBudget + 1024);  // the notice
  EXPECT_GE(grown, kBudget - 2 * ClientLogBudget::EntryBytes(body));
  const auto left = budget->Counts().leftOutEntries;
  EXPECT_GT(left, 0u);
  server.reset();
  EXPECT_NE(Text(LogType::Normal, now_.load())
                .find(": " + std::to_string(left) + " entries (" +
                      std::to_string(left * ClientLogBudget::EntryBytes(body)) + " bytes)"),
            std::string::npos);
}

}  // namespace
}  // namespace tavro
