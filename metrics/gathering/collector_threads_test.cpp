#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "metrics/gathering/gathering.h"
#include "metrics/gathering/test_collectors.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {
namespace {

// The threads (kernel ids) the collectors of each gathering ran on. The collectors of one
// gathering wait for each other (for a bounded time), so that every gathering needs as many
// threads at once.
class ThreadRecorder {
 public:
  explicit ThreadRecorder(int collectors) : collectors_(collectors) {}
  std::shared_ptr<MetricCollector> collector() {
    return std::make_shared<testing::FunctionCollector>([this](SampleSink&) {
      std::unique_lock lock(mutex_);
      seen_.insert(gettid());
      const int round = round_;
      if (++arrived_ == collectors_) {
        arrived_ = 0;
        ++round_;
        allArrived_.notify_all();
      } else {
        allArrived_.wait_for(lock, std::chrono::seconds(10), [&] { return round_ != round; });
      }
    });
  }
  std::set<pid_t> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  const int collectors_;
  std::mutex mutex_;
  std::condition_variable allArrived_;
  int arrived_ = 0;
  int round_ = 0;
  std::set<pid_t> seen_;
};

std::set<pid_t> threadsOfThisProcess() {
  std::set<pid_t> threads;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    threads.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return threads;
}

TEST(CollectorThreads, AreReusedFromOneGatheringToTheNext) {
  ThreadRecorder recorder(5);
  std::vector<std::shared_ptr<MetricCollector>> collectors;
  for (int i = 0; i < 5; ++i) {
    collectors.push_back(recorder.collector());
  }
  tasks::TaskPool pool(0);
  const ScrapeContext context{pool};
  EXPECT_FALSE(gatherFrom(collectors, context).error);
  EXPECT_FALSE(recorder.take().contains(gettid()));
  const std::set<pid_t> existing = threadsOfThisProcess();
  std::set<pid_t> ranOn;
  for (int round = 0; round < 5; ++round) {
    // The threads sign off after the gathering has returned, as between any two scrapes; a
    // fixed pause is too short on a loaded machine.
    for (int i = 0; i < 5000 && pool.idleBlockingThreadCount() < pool.blockingThreadCount(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(gatherFrom(collectors, context).error);
    ranOn.merge(recorder.take());
  }
  EXPECT_TRUE(std::includes(existing.begin(), existing.end(), ranOn.begin(), ranOn.end()))
      << "a collector ran on a thread started after the first gathering";
}

}  // namespace
}  // namespace mailtally::metrics
