#pragma once

// Gives back to the system the memory that a burst of overlapping work freed, once the process
// has been quiet for a while. A lone scrape's memory stays with the allocator for the next one,
// which then touches no fresh pages; after a burst the allocator holds the free memory of many
// scrapes at once, and keeping that would pin the resident size at the burst's peak for good.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/memory_reuse.h"

namespace mailtally {

// Empties what the free lists of `kept` keep, then returns the free memory of every malloc
// arena to the system (glibc's malloc_trim).
void releaseFreeMemory(MemoryReuse& kept);

// Lets the threads of the process share a few malloc arenas instead of one each. Called at
// start-up, before threads are started. The shared task pool runs the pieces of every scrape on
// whichever worker is free; with an arena per worker, each heap grows to the most its worker
// ever held, worker after worker, and resident memory creeps up for hundreds of scrapes.
void shareAllocatorArenas();

class IdleMemoryRelease {
 public:
  // Calls release once no work has been in flight for quietPeriod after two or more pieces of
  // work overlapped; once per burst.
  IdleMemoryRelease(std::chrono::milliseconds quietPeriod, std::function<void()> release);
  // Releases the free memory, what `kept` keeps first, once a burst is over. `kept` must
  // outlive this.
  explicit IdleMemoryRelease(MemoryReuse& kept);
  IdleMemoryRelease(const IdleMemoryRelease&) = delete;
  IdleMemoryRelease& operator=(const IdleMemoryRelease&) = delete;
  ~IdleMemoryRelease();

  // Marks one piece of work (a scrape) as in flight for as long as it lives.
  class Busy {
   public:
    explicit Busy(IdleMemoryRelease& owner);
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy();

   private:
    IdleMemoryRelease& owner_;
  };

 private:
  void watch();

  const std::chrono::milliseconds quietPeriod_;
  const std::function<void()> release_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t inFlight_ = 0;
  std::size_t mostInFlight_ = 0;  // since the last release
  std::size_t changes_ = 0;
  std::chrono::steady_clock::time_point lastEnd_;
  bool stopping_ = false;
  std::thread watcher_;  // last: starts once the rest is ready
};

}  // namespace mailtally
