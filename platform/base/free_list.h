#pragma once

// Storage kept for reuse between scrapes: what one scrape gives back the next one takes, instead
// of handing it to the allocator and faulting it in afresh. Holds at most `capacity` items, so
// that a burst of overlapping scrapes does not keep its peak forever: sized for what one scrape
// uses, either fixed or raised to the most one user has given back at once. Safe from any
// thread. The lists of a program belong to its MemoryReuse (memory_reuse.h).

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace mailtally {

template <typename T>
class FreeList {
 public:
  explicit FreeList(std::size_t capacity) : capacity_(capacity) {}
  FreeList(const FreeList&) = delete;
  FreeList& operator=(const FreeList&) = delete;

  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      return std::nullopt;
    }
    T item = std::move(items_.back());
    items_.pop_back();
    return item;
  }

  // Keeps the item if there is room; else it is destroyed here, outside the lock.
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

  // Destroys every item kept, outside the lock, so that takers do not wait for the frees.
  void clear() {
    std::vector<T> items;
    {
      std::lock_guard lock(mutex_);
      items.swap(items_);
    }
  }

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// An item the list kept, where there is a list and it has one; else a new one from `make`.
template <typename T, typename Make>
T takeOrMake(FreeList<T>* kept, const Make& make) {
  if (kept != nullptr) {
    if (std::optional<T> reused = kept->take()) {
      return *std::move(reused);
    }
  }
  return make();
}

// An empty vector with the storage of one the list kept, if it has one: a table's index vectors
// are about as long scrape after scrape, and made afresh they grow by copying and fault their
// pages in again each time.
template <typename T>
std::vector<T> takeEmptyVector(FreeList<std::vector<T>>* kept) {
  std::vector<T> vector = takeOrMake(kept, [] { return std::vector<T>(); });
  vector.clear();
  return vector;
}

// Gives the vector's storage to the list (when there is one and the vector has any) and leaves
// the vector empty.
template <typename T>
void keepVector(FreeList<std::vector<T>>* kept, std::vector<T>& vector) {
  if (kept != nullptr && vector.capacity() > 0) {
    vector.clear();
    kept->give(std::move(vector));
  }
  vector = std::vector<T>();
}

}  // namespace mailtally
