#include "platform/tasks/task_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mailtally::tasks {
namespace {

// Bounded wait for a condition another thread makes true.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(TaskPoolTest, WithoutWorkersTheWaitingThreadRunsItsTasksInOrder) {
  TaskPool pool(0);
  TaskGroup group(pool);
  std::vector<std::thread::id> ranOn;
  auto first = group.submit([&] {
    ranOn.push_back(std::this_thread::get_id());
    return std::string("first");
  });
  auto second = group.submit([&] {
    ranOn.push_back(std::this_thread::get_id());
    return 2;
  });
  auto third = group.submit([&] { ranOn.push_back(std::this_thread::get_id()); });
  EXPECT_FALSE(first.ready());
  EXPECT_EQ(second.get(), 2);  // runs the first on the way
  EXPECT_TRUE(first.ready());
  EXPECT_FALSE(third.ready());
  EXPECT_EQ(first.get(), "first");
  group.wait();
  EXPECT_TRUE(third.ready());
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
}

TEST(TaskPoolTest, WorkersRunTasksSideBySide) {
  TaskPool pool(3);
  EXPECT_EQ(pool.computeThreadCount(), 3u);
  TaskGroup group(pool);
  std::atomic<int> running{0};
  std::atomic<bool> release{false};
  std::vector<TaskResult<std::thread::id>> results;
  for (int i = 0; i < 3; ++i) {
    results.push_back(group.submit([&] {
      ++running;
      // Held here only by this test, which does not wait on the group until it lets go.
      while (!release) {
        std::this_thread::yield();
      }
      return std::this_thread::get_id();
    }));
  }
  EXPECT_TRUE(eventually([&] { return running == 3; }));
  release = true;
  std::vector<std::thread::id> threads;
  for (auto& result : results) {
    threads.push_back(result.get());
  }
  EXPECT_NE(threads[0], threads[1]);
  EXPECT_NE(threads[1], threads[2]);
  EXPECT_NE(threads[0], std::this_thread::get_id());
}

// A group limited to two workers on a pool of six: never more than two of its tasks on workers
// at once, while a group beside it without a limit has the other workers; all tasks finish.
TEST(TaskPoolTest, AGroupUsesNoMoreWorkersThanItsLimit) {
  TaskPool pool(6);
  TaskGroup limited(pool, 2);
  TaskGroup unlimited(pool);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> limitedOnWorkers{0};
  std::atomic<int> mostLimitedOnWorkers{0};
  std::atomic<int> unlimitedRunning{0};
  std::atomic<bool> release{false};
  std::vector<TaskResult<void>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(unlimited.submit([&] {
      ++unlimitedRunning;
      while (!release) {
        std::this_thread::yield();
      }
    }));
  }
  std::vector<TaskResult<int>> results;
  for (int i = 0; i < 40; ++i) {
    results.push_back(limited.submit([&, i] {
      const bool onWorker = std::this_thread::get_id() != caller;
      if (onWorker) {
        const int now = ++limitedOnWorkers;
        int most = mostLimitedOnWorkers.load();
        while (now > most && !mostLimitedOnWorkers.compare_exchange_weak(most, now)) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (onWorker) {
        --limitedOnWorkers;
      }
      return i;
    }));
  }
  EXPECT_TRUE(eventually([&] { return unlimitedRunning == 3; }));
  int sum = 0;
  for (auto& result : results) {
    sum += result.get();
  }
  release = true;
  for (auto& result : held) {
    result.get();
  }
  EXPECT_EQ(sum, 39 * 40 / 2);
  EXPECT_GE(mostLimitedOnWorkers, 1);
  EXPECT_LE(mostLimitedOnWorkers, 2);
}

// Tasks that come one at a time, each after the one before has ended, go to the worker that last
// fell asleep, not round the pool: its core's caches still hold what it worked on.
TEST(TaskPoolTest, OneTaskAtATimeGoesToTheWorkerThatSleptLast) {
  TaskPool pool(4);
  TaskGroup group(pool);
  std::set<std::thread::id> ranOn;
  for (int i = 0; i < 20; ++i) {
    TaskResult<std::thread::id> result = group.submit([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(eventually([&] { return result.ready(); }));
    ranOn.insert(result.get());
    // Time for the worker to fall asleep again before the next task comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Round the pool, four would have run them; one, or two if a worker was slow to sleep.
  EXPECT_LE(ranOn.size(), 2u);
}

// Confined to one core (as by taskset or CPUAffinity=), the machine's other cores do not count.
TEST(TaskPoolTest, WorkersForThisMachineCountOnlyTheCoresItMayUse) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &before)) {
      CPU_SET(core, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t workers = TaskPool::threadsForThisMachine();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(workers, kLeastComputeThreads);
}

TEST(TaskPoolTest, AThrowingTaskRethrowsFromGetAndTheGroupWaitsForTheRest) {
  TaskPool pool(2);
  std::atomic<int> finished{0};
  TaskResult<int> failing;
  {
    TaskGroup group(pool);
    failing = group.submit([]() -> int { throw std::runtime_error("no luck"); });
    for (int i = 0; i < 8; ++i) {
      (void)group.submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 8);
  EXPECT_TRUE(failing.ready());
  EXPECT_THROW((void)failing.get(), std::runtime_error);
}

// Fifty callers at once on two workers, each with nested groups, as overlapping scrapes whose
// families are formatted and compressed in parallel: all finish, and the pool grows no threads.
TEST(TaskPoolTest, ManyOverlappingGroupsFinishOnAFixedPool) {
  TaskPool pool(2);
  std::atomic<long> total{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 50; ++caller) {
    callers.emplace_back([&pool, &total, caller] {
      TaskGroup group(pool);
      std::vector<TaskResult<long>> parts;
      for (int part = 0; part < 20; ++part) {
        parts.push_back(group.submit([&pool, caller, part] {
          TaskGroup inner(pool);
          auto a = inner.submit([=] { return long{caller} * 1000; });
          auto b = inner.submit([=] { return long{part}; });
          return a.get() + b.get();
        }));
      }
      long sum = 0;
      for (auto& part : parts) {
        sum += part.get();
      }
      total += sum;
    });
  }
  for (auto& caller : callers) {
    caller.join();
  }
  // Per caller: 20 * caller * 1000 + (0 + ... + 19).
  EXPECT_EQ(total, 20L * 1000 * (49 * 50 / 2) + 50L * 190);
  EXPECT_EQ(pool.computeThreadCount(), 2u);
}

TEST(TaskPoolTest, BlockingTasksStartAtOnceOnReusedThreads) {
  TaskPool pool(1, std::chrono::seconds(30), 8);
  TaskGroup group(pool);
  std::atomic<bool> release{false};
  (void)group.submit([&] {
    while (!release) {  // the only worker is busy
      std::this_thread::yield();
    }
  });
  // Ten blocking tasks that wait for each other: each must have a thread of its own at once.
  std::atomic<int> arrived{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(group
                    .startBlocking([&arrived] {
                      ++arrived;
                      eventually([&] { return arrived == 10; });
                    })
                    .ok());
  }
  EXPECT_TRUE(eventually([&] { return arrived == 10; }));
  release = true;
  group.wait();
  EXPECT_EQ(pool.blockingThreadCount(), 10u);

  // The next round finds its threads waiting, once they are back from signing off their tasks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::promise<void> ran;
  ASSERT_TRUE(group.startBlocking([&] { ran.set_value(); }).ok());
  ran.get_future().wait();
  group.wait();
  EXPECT_EQ(pool.blockingThreadCount(), 10u);
}

// A blocking task that throws is signed off all the same (the cache logs what it threw), and its
// thread takes the next task.
TEST(TaskPoolTest, ABlockingTaskThatThrowsIsCountedDoneAndItsThreadLivesOn) {
  TaskPool pool(0, std::chrono::seconds(30), 1);
  TaskGroup group(pool);
  ASSERT_TRUE(group.startBlocking([] { throw std::runtime_error("socket gone"); }).ok());
  group.wait();
  EXPECT_TRUE(eventually([&] { return pool.idleBlockingThreadCount() == 1; }));
  std::atomic<bool> ran{false};
  ASSERT_TRUE(group.startBlocking([&] { ran = true; }).ok());
  group.wait();
  EXPECT_TRUE(ran);
  EXPECT_EQ(pool.blockingThreadCount(), 1u);
}

}  // namespace
}  // namespace mailtally::tasks
