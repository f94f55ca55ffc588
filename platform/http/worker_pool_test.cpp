/*
 * Runs real threads to check that a blocked task delays no other, that idle threads end, and that
 * destruction waits for running work.
 */
#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace mailtally::http {
namespace {

TEST(WorkerPoolTest, ABlockedTaskDoesNotHoldUpTheNext) {
  WorkerPool pool;
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::promise<void> secondRan;
  ASSERT_TRUE(pool.run([release] { release.wait(); }).ok());
  ASSERT_TRUE(pool.run([&] { secondRan.set_value(); }).ok());
  // Were tasks run one after another, the second would wait forever; bounded here.
  EXPECT_EQ(secondRan.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Must come before the pool is destroyed, since its destructor joins the thread still waiting
  // here.
  released.set_value();
}

TEST(WorkerPoolTest, IdleThreadsEndAndTheDestructorWaitsForRunningTasks) {
  std::atomic<int> finished{0};
  {
    WorkerPool pool(std::chrono::milliseconds(20));
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.run([&] { ++finished; }).ok());
    }
    // Polls for about 5 s at most, far beyond the 20 ms idle lifetime.
    for (int i = 0; i < 500 && pool.threadCount() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pool.threadCount(), 0u);
    // Still sleeping when the scope closes, so 4 + 1 = 5 holds only if the destructor waits.
    ASSERT_TRUE(pool.run([&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                      ++finished;
                    })
                    .ok());
  }
  EXPECT_EQ(finished, 5);
}

}  // namespace
}  // namespace mailtally::http
