#include "base/WorkerThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "base/ULogger.h"

namespace tavro {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(WorkerThread, NamedStoppedByItsOwnerAndEscapingExceptionsLogged) {
  TempDir dir;
  auto logger = std::make_shared<TIocpLogger>(dir / "log/");
  ResetGlobalLogger(logger);

  std::string seenName;
  std::atomic<bool> sawStop{false};
  {
    WorkerThread worker("tavro-test-worker-long", [&](std::stop_token stop) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seenName = name;
      while (!stop.stop_requested()) std::this_thread::yield();
      sawStop = true;
    });
    EXPECT_TRUE(worker.Running());
  }  // the destructor asks the body to stop and waits for it
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(seenName, "tavro-test-work");  // the kernel keeps 15 bytes

  WorkerThread failing("tavro-fail", [] { throw std::runtime_error("boom"); });
  failing.Join();
  // Moving a new thread in stops and joins the old one first.
  std::atomic<int> runs{0};
  WorkerThread reused("a", [&] { ++runs; });
  reused = WorkerThread("b", [&] { ++runs; });
  reused.Join();
  EXPECT_EQ(runs, 2);

  logger->FlushAll();
  EXPECT_NE(ReadFile(logger->FileNameFor(ltError, std::chrono::system_clock::now()))
                .find("boom=tavro-fail="),
            std::string::npos);
  ResetGlobalLogger(nullptr);
}

}  // namespace
}  // namespace tavro
