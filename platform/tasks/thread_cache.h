#pragma once

// Threads for blocking work. A task starts at once, on an idle thread or on a new one, so a slow
// task never holds up another; there is no upper bound. Idle threads beyond a kept few end after
// a while, so the cache shrinks back after a burst while the usual load finds its threads ready.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/result.h"

namespace mailtally::tasks {

class ThreadCache {
 public:
  // Up to keptIdle idle threads wait for work without time limit; any further idle thread ends
  // once it has waited idleLifetime.
  explicit ThreadCache(std::chrono::milliseconds idleLifetime = std::chrono::seconds(30),
                       std::size_t keptIdle = 0);
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;
  // Lets queued and running tasks finish, then joins every thread.
  ~ThreadCache();

  // Starts the task; fails only when no thread can be created for it, with the system's reason.
  Status run(std::function<void()> task);

  std::size_t threadCount() const;
  // Threads waiting for work; a thread whose task has just returned counts once it waits again.
  std::size_t idleThreadCount() const;

 private:
  using ThreadSlot = std::list<std::thread>::iterator;

  void work(ThreadSlot slot);
  void joinFinished(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds idleLifetime_;
  const std::size_t keptIdle_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread> finished_;  // ended by idleness, joined later by someone else
};

}  // namespace mailtally::tasks
