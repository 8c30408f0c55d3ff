#include "base/WorkerThread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "base/Logger.h"

namespace tavro {
namespace {

using test::TempDir;

TEST(WorkerThread, NamedStoppedByItsOwnerAndEscapingExceptionsLogged) {
  TempDir dir;
  test::ScopedLogFolder log(dir / "log/");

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

  WorkerThread odd("tavro-odd", [] { throw 42; });
  odd.Join();

  const std::string errors = log.Text(LogType::Error);
  EXPECT_NE(errors.find("boom=tavro-fail="), std::string::npos);
  EXPECT_NE(errors.find("unknown exception=tavro-odd="), std::string::npos) << errors;
}

// A body that drops the last owner of its own thread (a probe done with itself) ends normally:
// joining itself would end the program.
TEST(WorkerThread, ABodyMayEndItsOwnOwner) {
  std::unique_ptr<WorkerThread> owner;
  std::atomic<bool> go{false};
  // Held by the body too: it outlives the test's wait.
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  owner = std::make_unique<WorkerThread>("tavro-self-end", [&owner, &go, ended] {
    while (!go) std::this_thread::yield();
    owner.reset();
    ended->set_value();
  });
  go = true;
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A detached body outlives its owner: the owner's end neither waits for it nor stops it.
TEST(WorkerThread, ADetachedBodyRunsOnAfterItsOwner) {
  std::promise<void> release;
  auto finished = std::make_shared<std::promise<bool>>();  // held by the body too
  auto done = finished->get_future();
  {
    WorkerThread stuck("tavro-stuck",
                       [gate = release.get_future().share(), finished](std::stop_token stop) {
                         gate.wait();
                         finished->set_value(stop.stop_requested());
                       });
    stuck.Detach();
    EXPECT_FALSE(stuck.Running());
  }
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(done.get()) << "a detached body is not told to stop";
}

}  // namespace
}  // namespace tavro
