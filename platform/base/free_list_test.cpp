/*
 * Checks the capacity limit and the order of return.
 */
#include "platform/base/free_list.h"

#include <gtest/gtest.h>

#include <memory>

namespace mailtally {
namespace {

TEST(FreeList, KeepsAtMostItsCapacityAndHandsBackWhatItKept) {
  FreeList<std::unique_ptr<int>> list(2);
  EXPECT_FALSE(list.take());
  for (int i = 1; i <= 3; ++i) {
    list.give(std::make_unique<int>(i));
  }
  EXPECT_EQ(list.size(), 2u);
  // Item 3 found the list full; the last one kept comes back first.
  EXPECT_EQ(**list.take(), 2);
  EXPECT_EQ(**list.take(), 1);
  EXPECT_FALSE(list.take());
}

}  // namespace
}  // namespace mailtally
