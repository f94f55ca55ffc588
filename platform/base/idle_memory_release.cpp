#include "platform/base/idle_memory_release.h"

#include <malloc.h>

#include <algorithm>

namespace mailtally {
namespace {

// Longer than the gaps between the scrapes of one burst, so that the burst is over before its
// memory goes; short enough that the resident size settles soon after.
constexpr std::chrono::milliseconds kQuietAfterBurst(1500);

}  // namespace

void releaseFreeMemory(MemoryReuse& kept) {
  // What the free lists keep for the next scrape goes first: it may be spread over the arenas
  // of many threads. Since glibc 2.8 malloc_trim also hands back whole free pages inside every
  // arena, not only the top of the main heap.
  kept.clear();
  malloc_trim(0);
}

void shareAllocatorArenas() {
  // Few enough that the heaps settle after a scrape or two, enough that the workers of the pool
  // seldom wait for each other's allocations.
  constexpr int kArenas = 8;
  mallopt(M_ARENA_MAX, kArenas);
}

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds quietPeriod,
                                     std::function<void()> release)
    : quietPeriod_(quietPeriod),
      release_(std::move(release)),
      watcher_(&IdleMemoryRelease::watch, this) {}

IdleMemoryRelease::IdleMemoryRelease(MemoryReuse& kept)
    : IdleMemoryRelease(kQuietAfterBurst, [&kept] { releaseFreeMemory(kept); }) {}

IdleMemoryRelease::~IdleMemoryRelease() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

IdleMemoryRelease::Busy::Busy(IdleMemoryRelease& owner) : owner_(owner) {
  std::lock_guard lock(owner_.mutex_);
  ++owner_.inFlight_;
  owner_.mostInFlight_ = std::max(owner_.mostInFlight_, owner_.inFlight_);
  ++owner_.changes_;
  owner_.changed_.notify_all();
}

IdleMemoryRelease::Busy::~Busy() {
  std::lock_guard lock(owner_.mutex_);
  --owner_.inFlight_;
  owner_.lastEnd_ = std::chrono::steady_clock::now();
  ++owner_.changes_;
  owner_.changed_.notify_all();
}

void IdleMemoryRelease::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (inFlight_ > 0 || mostInFlight_ < 2) {
      changed_.wait(lock);
      continue;
    }
    // Quiet after a burst: release unless work starts or ends again meanwhile.
    const std::size_t changes = changes_;
    if (changed_.wait_until(lock, lastEnd_ + quietPeriod_,
                            [&] { return stopping_ || changes_ != changes; })) {
      continue;
    }
    mostInFlight_ = 0;
    lock.unlock();
    release_();
    lock.lock();
  }
}

}  // namespace mailtally
