#pragma once

// The owner of every free list of a program: made where the program is composed, handed down to
// whatever keeps storage between scrapes, and emptied at once by the idle release after a burst
// (idle_memory_release.h). Its lists live exactly as long as it does, so whatever holds one of
// them must be gone before it; nothing else keeps a list.
//
// A list is found by a kind: a type of its user's own that names the items and how many the
// list keeps at first, so that two users of one item type never share a list by accident.
//
//   struct KeptBuffers {
//     using Item = std::unique_ptr<char[]>;
//     static constexpr std::size_t kCapacity = 4;
//   };
//   FreeList<std::unique_ptr<char[]>>& buffers = reuse.freeList<KeptBuffers>();
//
// Lists are made on their first use, from any thread; the lookup takes a lock, so a user looks
// its list up once per job (a reader, a table, a response) and not per item.

#include <cstddef>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/base/free_list.h"

namespace mailtally {

class MemoryReuse {
 public:
  MemoryReuse() = default;
  MemoryReuse(const MemoryReuse&) = delete;
  MemoryReuse& operator=(const MemoryReuse&) = delete;
  ~MemoryReuse();

  template <typename Kind>
  FreeList<typename Kind::Item>& freeList() {
    const std::type_index kind(typeid(Kind));
    std::lock_guard lock(mutex_);
    for (const std::unique_ptr<AnyList>& list : lists_) {
      if (list->kind == kind) {
        return static_cast<List<Kind>&>(*list).items;
      }
    }
    // Whole before it is listed: clear() never reaches a list being made.
    auto made = std::make_unique<List<Kind>>();
    FreeList<typename Kind::Item>& items = made->items;
    lists_.push_back(std::move(made));
    return items;
  }

  // Destroys every item that every list keeps; the lists stay, with their capacities.
  void clear();
  // How many items the lists keep, all together; for tests and benchmarks.
  std::size_t size() const;

 private:
  struct AnyList {
    explicit AnyList(std::type_index of) : kind(of) {}
    AnyList(const AnyList&) = delete;
    AnyList& operator=(const AnyList&) = delete;
    virtual ~AnyList() = default;
    virtual void clear() = 0;
    virtual std::size_t size() const = 0;
    const std::type_index kind;
  };
  template <typename Kind>
  struct List final : AnyList {
    List() : AnyList(typeid(Kind)), items(Kind::kCapacity) {}
    void clear() override { items.clear(); }
    std::size_t size() const override { return items.size(); }
    FreeList<typename Kind::Item> items;
  };

  mutable std::mutex mutex_;  // guards lists_; each list has a lock of its own
  std::vector<std::unique_ptr<AnyList>> lists_;
};

// The list of `Kind` in `reuse`, or null where there is none: most users of a list also run
// without one (tests, the serial encoder), and allocate for themselves then.
template <typename Kind>
FreeList<typename Kind::Item>* freeListIn(MemoryReuse* reuse) {
  return reuse != nullptr ? &reuse->freeList<Kind>() : nullptr;
}

}  // namespace mailtally
