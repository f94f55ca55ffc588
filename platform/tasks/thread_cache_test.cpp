/*
 * Exercises the cache with real threads: independent starts, shrinking when idle, joining on
 * destruction and the kept idle threads. Promises hold tasks in place, and bounded polling watches
 * the thread count settle.
 */
#include "platform/tasks/thread_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace mailtally::tasks {
namespace {

TEST(ThreadCacheTest, ABlockedTaskDoesNotHoldUpTheNext) {
  ThreadCache pool;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::promise<void> secondRan;
  ASSERT_TRUE(pool.run([release] { release.wait(); }).ok());
  ASSERT_TRUE(pool.run([&] { secondRan.set_value(); }).ok());
  // Were tasks run one after another, the second would wait forever; bounded here.
  EXPECT_EQ(secondRan.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Without this the cache's destructor would join a thread that never returns.
  released.set_value();
}

TEST(ThreadCacheTest, IdleThreadsEndAndTheDestructorWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  {
    // keptIdle defaults to 0, so every thread that times out may end and the count can reach zero.
    ThreadCache pool(std::chrono::milliseconds(20));
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.run([&] { ++finished; }).ok());
    }
    for (int i = 0; i < 500 && pool.threadCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pool.threadCount(), 0u);
    // This run first joins the threads that ended by idleness, then starts a new one.
    ASSERT_TRUE(pool.run([&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                      ++finished;
                    })
                    .ok());
  }
  EXPECT_EQ(finished, 5);
}

TEST(ThreadCacheTest, KeepsTheGivenNumberOfIdleThreadsForLater) {
  ThreadCache pool(std::chrono::milliseconds(20), 2);
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<int> running{0};
  // Each task holds its thread until the release, so none is idle for reuse and five tasks need
  // five threads.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pool.run([&running, release] {
                      ++running;
                      release.wait();
                    })
                    .ok());
  }
  for (int i = 0; i < 500 && running < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pool.threadCount(), 5u);
  released.set_value();
  // A thread leaving its wait ends if at least two others are idle: 5 shrinks to 4, 3, then 2,
  // where the next sees only one other and stays.
  for (int i = 0; i < 500 && pool.threadCount() > 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several idle periods more
  EXPECT_EQ(pool.threadCount(), 2u);
}

}  // namespace
}  // namespace mailtally::tasks
