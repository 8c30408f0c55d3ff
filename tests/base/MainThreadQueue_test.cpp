/*
 * Checks how calls handed over by worker threads run on the thread that dispatches the queue, here
 * the test's own. Workers block in Send or leave a call with Post, and their calls run only once
 * the test calls Dispatch or WaitAndDispatch. Shutdown cancels what is still queued and refuses
 * what comes later, which Send reports as false.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/MainThreadQueue.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;

TEST(MainThreadQueue, SendRunsOnTheMainThreadAndWaitsForIt) {
  MainThreadQueue queue;
  std::thread::id ranOn;
  std::atomic<bool> ran{false};
  auto send = std::async(std::launch::async, [&] {
    bool ok = queue.Send([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    return ok && ran.load();  // the call has run by the time Send returns
  });
  // Nothing has dispatched yet, so the timeout shows that Send is really blocked.
  EXPECT_EQ(send.wait_for(100ms), std::future_status::timeout);
  while (send.wait_for(0ms) != std::future_status::ready) queue.WaitAndDispatch(5ms);
  EXPECT_TRUE(send.get());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // A send on the main thread itself runs at once instead of waiting for itself.
  bool inline_ = false;
  EXPECT_TRUE(queue.Send([&] { inline_ = true; }));
  EXPECT_TRUE(inline_);
}

TEST(MainThreadQueue, PostsRunInOrderAndWakeTheLoop) {
  MainThreadQueue queue;
  std::atomic<int> wakeups{0};
  queue.SetWakeup([&] { ++wakeups; });
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) queue.Post([&order, i] { order.push_back(i); });
  });
  // Joining first puts all five calls in the queue, so a single Dispatch has to return 5.
  poster.join();
  // One wakeup for each post, even while earlier calls are still undispatched.
  EXPECT_EQ(wakeups.load(), 5);
  EXPECT_EQ(queue.Dispatch(), 5u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(MainThreadQueue, ShutdownCancelsWaitingSendsAndRefusesLaterCalls) {
  MainThreadQueue queue;
  std::atomic<bool> ran{false};
  auto send = std::async(std::launch::async, [&] { return queue.Send([&] { ran = true; }); });
  queue.Post([&] { ran = true; });
  // The wait also gives the sender time to queue its call, so that Shutdown meets a waiting send
  // and not a late one.
  ASSERT_EQ(send.wait_for(100ms), std::future_status::timeout);
  queue.Shutdown();
  ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(send.get());
  auto later = std::async(std::launch::async, [&] { return queue.Send([&] { ran = true; }); });
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(later.get());
  queue.Post([&] { ran = true; });
  EXPECT_EQ(queue.Dispatch(), 0u);
  EXPECT_FALSE(queue.Send([&] { ran = true; }));
  EXPECT_FALSE(ran.load());
}

// The sender's own stop ends its wait (its owner joins it from the main thread); the call still
// runs when the main thread next dispatches, unless shutdown comes first.
TEST(MainThreadQueue, ASendersStopEndsItsWaitButNotItsCall) {
  MainThreadQueue queue;
  // Both rounds share the queue and Shutdown is final, so the round without it has to come first.
  for (bool shutdownFirst : {false, true}) {
    std::stop_source stop;
    std::atomic<int> ran{0};
    auto send = std::async(std::launch::async,
                           [&] { return queue.Send([&] { ++ran; }, stop.get_token()); });
    EXPECT_EQ(send.wait_for(100ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
    // True here means accepted, not run: ran is still 0 until Dispatch below.
    EXPECT_TRUE(send.get());
    if (shutdownFirst) queue.Shutdown();
    queue.Dispatch();
    EXPECT_EQ(ran.load(), shutdownFirst ? 0 : 1);
  }
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(queue.Send([] {}, stopped.get_token())) << "refused after shutdown";
}

TEST(MainThreadQueue, ACallThatShutsDownCancelsTheCallsBehindIt) {
  MainThreadQueue queue;
  bool behind = false;
  std::thread t([&] {
    queue.Post([&] { queue.Shutdown(); });
    queue.Post([&] { behind = true; });
  });
  t.join();
  // Only the call that shut the queue down is counted, not the cancelled one behind it.
  EXPECT_EQ(queue.Dispatch(), 1u);
  EXPECT_FALSE(behind);
}

}  // namespace
}  // namespace tavro
