/*
 * Checks that a free list stops at its capacity, and that a vector passed through one comes back
 * empty but with the very same buffer, or without storage when there is nothing to reuse.
 */
#include "platform/base/free_list.h"

#include <gtest/gtest.h>

#include <memory>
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
  // The last one kept comes out first. Item 3 found the list full and was destroyed, so 2 precedes
  // 1.
  EXPECT_EQ(**list.take(), 2);
  EXPECT_EQ(**list.take(), 1);
  EXPECT_FALSE(list.take());
}

TEST(FreeList, VectorsComeBackEmptyWithTheStorageTheyHad) {
  FreeList<std::vector<int>> list(1);
  std::vector<int> empty;
  keepVector(&list, empty);
  EXPECT_EQ(list.size(), 0u) << "a vector without storage is not kept";

  std::vector<int> used(1000, 7);
  // Noted before the vector gives its buffer away, to compare with the reused one.
  const int* storage = used.data();
  keepVector(&list, used);
  EXPECT_TRUE(used.empty());
  EXPECT_EQ(used.capacity(), 0u);
  const std::vector<int> reused = takeEmptyVector(&list);
  EXPECT_TRUE(reused.empty());
  EXPECT_EQ(reused.data(), storage);
  EXPECT_GE(reused.capacity(), 1000u);

  EXPECT_EQ(takeEmptyVector<int>(&list).capacity(), 0u) << "none left";
  EXPECT_EQ(takeEmptyVector<int>(nullptr).capacity(), 0u) << "no list";
  std::vector<int> unkept(10);
  keepVector<int>(nullptr, unkept);
  EXPECT_TRUE(unkept.empty());
}

}  // namespace
}  // namespace mailtally
