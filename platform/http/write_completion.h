#pragma once

// Internal to the server: how a handler thread waits for a write the I/O thread carries out.

#include <atomic>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <mutex>

#include "platform/base/spin_wait.h"

namespace mailtally::http::detail {

// One value handed from an I/O thread to a handler thread that waits for it.
class WriteCompletion {
 public:
  void deliver(boost::system::error_code error) {
    std::lock_guard lock(mutex_);
    error_ = error;
    ready_.store(true, std::memory_order_release);
    readyCondition_.notify_one();  // Under the lock: the waiter may free this object at once.
  }
  // A write of a scrape's piece takes about as long as waking a sleeping thread, so the waiter
  // looks a moment before it sleeps. It takes the lock in either case, and so returns only once
  // deliver has let go of this object.
  boost::system::error_code await() {
    spinUntil([this] { return ready_.load(std::memory_order_acquire); });
    std::unique_lock lock(mutex_);
    readyCondition_.wait(lock, [this] { return ready_.load(std::memory_order_relaxed); });
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable readyCondition_;
  boost::system::error_code error_;
  std::atomic<bool> ready_{false};
};

}  // namespace mailtally::http::detail
