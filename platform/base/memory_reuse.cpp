#include "platform/base/memory_reuse.h"

namespace mailtally {

MemoryReuse::~MemoryReuse() = default;

void MemoryReuse::clear() {
  // Lists are never removed before the owner goes, so they may be emptied outside its lock: a
  // user looking up its list does not wait for the frees.
  std::vector<AnyList*> lists;
  {
    std::lock_guard lock(mutex_);
    for (const std::unique_ptr<AnyList>& list : lists_) {
      lists.push_back(list.get());
    }
  }
  for (AnyList* list : lists) {
    list->clear();
  }
}

std::size_t MemoryReuse::size() const {
  std::lock_guard lock(mutex_);
  std::size_t items = 0;
  for (const std::unique_ptr<AnyList>& list : lists_) {
    items += list->size();
  }
  return items;
}

}  // namespace mailtally
