#pragma once

// Internal to the server: the handler tasks under way, so that the end of serving can wait for the
// last of them to be gone together with what it holds (its connection and timer belong to the
// I/O context, which goes next).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace mailtally::http::detail {

class HandlerTasks {
 public:
  // Held by a task, in as many copies as it likes; the task is under way until the last goes.
  using Ticket = std::shared_ptr<void>;

  Ticket enter() {
    {
      std::lock_guard lock(mutex_);
      ++underWay_;
    }
    // Should the control block fail to allocate, the deleter still runs and the count stays right.
    return Ticket(nullptr, [this](void*) { leave(); });
  }

  void waitUntilNone() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return underWay_ == 0; });
  }

 private:
  void leave() {
    std::lock_guard lock(mutex_);
    if (--underWay_ == 0) {
      none_.notify_all();  // Under the lock: the waiter may free this object at once.
    }
  }

  std::mutex mutex_;
  std::condition_variable none_;
  std::size_t underWay_ = 0;
};

}  // namespace mailtally::http::detail
