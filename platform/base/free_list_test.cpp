#include "platform/base/free_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace mailtally {
namespace {

TEST(FreeList, KeepsAtMostItsCapacityAndHandsBackWhatItKept) {
  FreeList<std::unique_ptr<int>> list(2);
  EXPECT_FALSE(list.take());
  for (int i = 1; i <= 3; ++i) {
    list.give(std::make_unique<int>(i));
  }
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(**list.take(), 2);
  EXPECT_EQ(**list.take(), 1);
  EXPECT_FALSE(list.take());
}

// Lists made and unmade on several threads while another empties all of them again and again,
// as the idle release may while a scrape's first use makes a list: clearAll must only ever
// reach whole lists (the sanitizer builds report it otherwise).
TEST(FreeList, ClearAllNeverReachesAListBeingMadeOrUnmade) {
  std::atomic<bool> done{false};
  std::thread clearing([&] {
    while (!done) {
      AnyFreeList::clearAll();
    }
  });
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t) {
    makers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        FreeList<std::vector<int>> list(4);
        list.give(std::vector<int>(16, i));
        (void)list.take();
        list.give(std::vector<int>(16, i));
      }
    });
  }
  for (std::thread& maker : makers) {
    maker.join();
  }
  done = true;
  clearing.join();
  FreeList<std::unique_ptr<int>> kept(1);
  kept.give(std::make_unique<int>(1));
  AnyFreeList::clearAll();
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace mailtally
