#pragma once

// Threads for blocking handlers. A task starts at once, on an idle thread or on a new one, so a
// slow handler never holds up another; there is no upper bound. A thread left idle for a while
// ends, so the pool shrinks back after a burst.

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

namespace mailtally::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idleLifetime = std::chrono::seconds(30));
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Lets queued and running tasks finish, then joins every thread.
  ~WorkerPool();

  // Starts the task; fails only when no thread can be created for it.
  Status run(std::function<void()> task);

  std::size_t threadCount() const;

 private:
  using ThreadSlot = std::list<std::thread>::iterator;

  void work(ThreadSlot slot);
  void joinFinished(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds idleLifetime_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread> finished_;  // ended by idleness, joined later by someone else
};

}  // namespace mailtally::http
