#pragma once

// Internal to the server: how a handler thread waits for a write the I/O thread carries out.

#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <mutex>

namespace mailtally::http::detail {

// One value handed from an I/O thread to a handler thread that waits for it.
class WriteCompletion {
 public:
  void deliver(boost::system::error_code error) {
    std::lock_guard lock(mutex_);
    error_ = error;
    ready_ = true;
    readyCondition_.notify_one();  // Under the lock: the waiter may free this object at once.
  }
  boost::system::error_code await() {
    std::unique_lock lock(mutex_);
    readyCondition_.wait(lock, [this] { return ready_; });
    return error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable readyCondition_;
  boost::system::error_code error_;
  bool ready_ = false;
};

}  // namespace mailtally::http::detail
