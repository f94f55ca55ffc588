#include "platform/base/free_list.h"

#include <algorithm>

namespace mailtally {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<AnyFreeList*> lists;
};

// Never destroyed: free lists that are statics themselves may go after it at exit.
Registry& registry() {
  static Registry* lists = new Registry();
  return *lists;
}

}  // namespace

void AnyFreeList::enlist() {
  Registry& lists = registry();
  std::lock_guard lock(lists.mutex);
  lists.lists.push_back(this);
}

void AnyFreeList::leave() {
  Registry& lists = registry();
  std::lock_guard lock(lists.mutex);
  std::erase(lists.lists, this);
}

void AnyFreeList::clearAll() {
  Registry& lists = registry();
  std::lock_guard lock(lists.mutex);
  for (AnyFreeList* list : lists.lists) {
    list->clear();
  }
}

}  // namespace mailtally
