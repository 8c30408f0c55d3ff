// The main-thread queue driven by a GLib main loop, as in the station (no display needed).
#include "station/gtk/GlibMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tavro {
namespace {

using namespace std::chrono_literals;

// Runs the loop until `done` is ready (at most 10 s).
template <typename T>
bool RunLoopUntil(GMainLoop* loop, std::future<T>& done) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (done.wait_for(0ms) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(g_main_loop_get_context(loop), FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(GlibMainThread, SendsFromAnotherThreadRunInTheLoopOnTheMainThread) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  {
    MainThreadQueue queue;
    GlibMainThread glib(queue, ctx);
    std::thread::id ranOn;
    int posted = 0;
    auto link = std::async(std::launch::async, [&] {
      queue.Post([&] { ++posted; });
      return queue.Send([&] { ranOn = std::this_thread::get_id(); });
    });
    ASSERT_TRUE(RunLoopUntil(loop, link));
    EXPECT_TRUE(link.get());
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(posted, 1);

    // Closing: the loop no longer runs; a waiting send is released by the shutdown.
    auto late = std::async(std::launch::async, [&] { return queue.Send([] {}); });
    EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout);
    queue.Shutdown();
    ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(late.get());
  }
  // Wake-ups still pending after the queue has gone do nothing.
  while (g_main_context_iteration(ctx, FALSE)) {
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

}  // namespace
}  // namespace tavro
