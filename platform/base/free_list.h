#pragma once

// Storage kept for reuse between scrapes: what one scrape gives back the next one takes, instead
// of handing it to the allocator and faulting it in afresh. Holds at most `capacity` items, so
// that a burst of overlapping scrapes does not keep its peak forever: sized for what one scrape
// uses, either fixed or raised to the most one user has given back at once. Safe from any
// thread.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mailtally {

// Every free list of the process, so that all can be emptied at once: after a burst of
// overlapping scrapes, before the allocator gives free memory back to the system. A list is on
// the roll only while it is whole: the complete list enlists itself at the end of its own
// constructor and leaves at the start of its destructor, both under the lock that clearAll
// holds, so clearAll never reaches one being made or unmade.
class AnyFreeList {
 public:
  AnyFreeList(const AnyFreeList&) = delete;
  AnyFreeList& operator=(const AnyFreeList&) = delete;
  // Destroys every item each free list keeps.
  static void clearAll();

 protected:
  AnyFreeList() = default;
  ~AnyFreeList() = default;
  void enlist();
  void leave();
  virtual void clear() = 0;
};

template <typename T>
class FreeList final : public AnyFreeList {
 public:
  explicit FreeList(std::size_t capacity) : capacity_(capacity) { enlist(); }
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;
  ~FreeList() { leave(); }

  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      return std::nullopt;
    }
    T item = std::move(items_.back());
    items_.pop_back();
    return item;
  }

  // Keeps the item if there is room; else it is destroyed here.
  void give(T item) {
    std::unique_lock lock(mutex_);
    if (items_.size() < capacity_) {
      items_.push_back(std::move(item));
      return;
    }
    lock.unlock();
  }

  // Lets the list keep up to `capacity` items, if that is more than it may keep now.
  void raiseCapacity(std::size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = std::max(capacity_, capacity);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  void clear() override {
    std::vector<T> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(items_);
    }
  }

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

}  // namespace mailtally
