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

namespace mailtally::metrics {
namespace {

// The threads (kernel ids) the collectors of each gathering ran on. Each collector waits (a
// few seconds at most) until all of its gathering have started, so that they run at once on as
// many threads: else one that ends quickly may lend its thread to the next, and a later
// gathering, whose collectors happen to overlap, needs a thread more.
class ThreadRecorder {
 public:
  explicit ThreadRecorder(std::size_t collectorsPerGathering)
      : perGathering_(collectorsPerGathering) {}

  std::shared_ptr<MetricCollector> collector() {
    return std::make_shared<testing::FunctionCollector>([this](SampleSink&) {
      std::unique_lock lock(mutex_);
      seen_.insert(gettid());
      ++arrived_;
      // The end of this collector's gathering: the next multiple of the count.
      const std::size_t allOfThem = (arrived_ + perGathering_ - 1) / perGathering_ * perGathering_;
      allArrived_.notify_all();
      allArrived_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ >= allOfThem; });
    });
  }
  std::set<pid_t> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  const std::size_t perGathering_;
  std::mutex mutex_;
  std::condition_variable allArrived_;
  std::size_t arrived_ = 0;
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
  EXPECT_FALSE(gatherFrom(collectors).error);
  EXPECT_FALSE(recorder.take().contains(gettid()));
  const std::set<pid_t> existing = threadsOfThisProcess();
  std::set<pid_t> ranOn;
  for (int round = 0; round < 5; ++round) {
    // Time for the threads to sign off, as between any two scrapes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(gatherFrom(collectors).error);
    ranOn.merge(recorder.take());
  }
  EXPECT_TRUE(std::includes(existing.begin(), existing.end(), ranOn.begin(), ranOn.end()))
      << "a collector ran on a thread started after the first gathering";
}

}  // namespace
}  // namespace mailtally::metrics
