#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "metrics/gathering/gathering.h"
#include "metrics/gathering/test_collectors.h"

namespace mailtally::metrics {
namespace {

// The threads (kernel ids) the collectors of each gathering ran on.
class ThreadRecorder {
 public:
  std::shared_ptr<MetricCollector> collector() {
    return std::make_shared<testing::FunctionCollector>([this](SampleSink&) {
      std::lock_guard lock(mutex_);
      seen_.insert(gettid());
    });
  }
  std::set<pid_t> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mutex_;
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
  ThreadRecorder recorder;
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
