#include "platform/tasks/thread_cache.h"

#include <exception>
#include <string>
#include <system_error>

#include "platform/base/logger.h"

namespace mailtally::tasks {
namespace {

// A task that throws has only itself to blame; the thread lives on for the next. What it threw
// is logged here, the one place that still knows it (a blocking task of a group, too).
void runLogged(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    standardLogger().print(std::string("a task on a thread of its own failed: ") + e.what());
  } catch (...) {
    standardLogger().print(
        "a task on a thread of its own failed with an exception of unknown type");
  }
}

}  // namespace

ThreadCache::ThreadCache(std::chrono::milliseconds idleLifetime, std::size_t keptIdle)
    : idleLifetime_(idleLifetime), keptIdle_(keptIdle) {}

ThreadCache::~ThreadCache() {
  std::list<std::thread> threads;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    threads.swap(threads_);
    finished.swap(finished_);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (std::thread& thread : finished) {
    thread.join();
  }
}

Status ThreadCache::run(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  joinFinished(lock);
  tasks_.push_back(std::move(task));
  if (idle_ >= tasks_.size()) {
    wake_.notify_one();
    return {};
  }
  try {
    const ThreadSlot slot = threads_.emplace(threads_.end());
    try {
      // The new thread waits for the lock, so the slot is filled before it looks at it.
      *slot = std::thread(&ThreadCache::work, this, slot);
    } catch (...) {
      threads_.erase(slot);
      throw;
    }
  } catch (const std::system_error& error) {
    tasks_.pop_back();
    return Error(error.what());
  } catch (const std::bad_alloc&) {
    tasks_.pop_back();
    return Error("out of memory");
  }
  return {};
}

std::size_t ThreadCache::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t ThreadCache::idleThreadCount() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

void ThreadCache::work(ThreadSlot slot) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idleLifetime_, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      runLogged(task);
      task = nullptr;  // Whatever the task captured goes before the lock is taken again.
      lock.lock();
      continue;
    }
    if (stopping_) {
      return;  // The destructor owns and joins this thread.
    }
    // Of the threads that time out together, the last keptIdle stay.
    if (!woken && idle_ >= keptIdle_) {
      finished_.push_back(std::move(*slot));
      threads_.erase(slot);
      return;
    }
  }
}

void ThreadCache::joinFinished(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) {
    return;
  }
  std::vector<std::thread> finished;
  finished.swap(finished_);
  lock.unlock();
  for (std::thread& thread : finished) {
    thread.join();
  }
  lock.lock();
}

}  // namespace mailtally::tasks
