#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "metrics/gathering/gathering.h"
#include "metrics/gathering/test_collectors.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {
namespace {

// The threads the collectors of each gathering ran on.
class ThreadRecorder {
 public:
  std::shared_ptr<MetricCollector> collector() {
    return std::make_shared<testing::FunctionCollector>([this](SampleSink&) {
      std::lock_guard lock(mutex_);
      seen_.insert(std::this_thread::get_id());
    });
  }
  std::set<std::thread::id> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mutex_;
  std::set<std::thread::id> seen_;
};

TEST(CollectorThreads, AreReusedFromOneGatheringToTheNext) {
  ThreadRecorder recorder;
  std::vector<std::shared_ptr<MetricCollector>> collectors;
  for (int i = 0; i < 5; ++i) {
    collectors.push_back(recorder.collector());
  }
  EXPECT_FALSE(gatherFrom(collectors).error);
  const std::size_t threads = tasks::TaskPool::shared().blockingThreadCount();
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, collectors.size());
  std::set<std::thread::id> ranOn = recorder.take();
  for (int round = 0; round < 5; ++round) {
    // Time for the threads to sign off, as between any two scrapes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(gatherFrom(collectors).error);
    ranOn.merge(recorder.take());
  }
  EXPECT_EQ(tasks::TaskPool::shared().blockingThreadCount(), threads);
  EXPECT_LE(ranOn.size(), threads) << "a thread ended and another started";
  EXPECT_FALSE(ranOn.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace mailtally::metrics
