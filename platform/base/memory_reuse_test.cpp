#include "platform/base/memory_reuse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace mailtally {
namespace {

struct Buffers {
  using Item = std::unique_ptr<int>;
  static constexpr std::size_t kCapacity = 2;
};
// The same items for another user: a list of its own.
struct OtherBuffers {
  using Item = std::unique_ptr<int>;
  static constexpr std::size_t kCapacity = 0;
};

TEST(MemoryReuse, KeepsOneListPerKindAndClearEmptiesEveryList) {
  MemoryReuse reuse;
  FreeList<std::unique_ptr<int>>& buffers = reuse.freeList<Buffers>();
  FreeList<std::unique_ptr<int>>& others = reuse.freeList<OtherBuffers>();
  EXPECT_EQ(&reuse.freeList<Buffers>(), &buffers);
  ASSERT_NE(&others, &buffers);

  for (int i = 0; i < 3; ++i) {
    buffers.give(std::make_unique<int>(i));
    others.give(std::make_unique<int>(i));
  }
  EXPECT_EQ(buffers.size(), 2u) << "the kind's capacity";
  EXPECT_EQ(others.size(), 0u);
  others.raiseCapacity(1);
  others.give(std::make_unique<int>(7));

  EXPECT_EQ(reuse.size(), 3u);
  reuse.clear();
  EXPECT_EQ(reuse.size(), 0u);
  others.give(std::make_unique<int>(8));
  EXPECT_EQ(others.size(), 1u) << "a raised capacity stays after clearing";
}

// Lists made on their first use on several threads while another empties them again and again,
// as the idle release may while a scrape's first use makes a list: every thread finds the one
// list of its kind, and clear() only ever reaches whole lists (the sanitizer builds report it
// otherwise).
template <int N>
struct Kind {
  using Item = std::vector<int>;
  static constexpr std::size_t kCapacity = 4;
};

TEST(MemoryReuse, ListsMadeWhileAnotherThreadClearsAreWholeAndOnePerKind) {
  MemoryReuse reuse;
  std::atomic<bool> done{false};
  std::thread clearing([&] {
    while (!done) {
      reuse.clear();
    }
  });
  std::vector<std::thread> users;
  std::vector<std::vector<const void*>> found(4);
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&reuse, &seen = found[t]] {
      for (int i = 0; i < 500; ++i) {
        auto use = [&](auto& list) {
          seen.push_back(&list);
          list.give(std::vector<int>(16, i));
          (void)list.take();
        };
        use(reuse.freeList<Kind<0>>());
        use(reuse.freeList<Kind<1>>());
        use(reuse.freeList<Kind<2>>());
      }
    });
  }
  for (std::thread& user : users) {
    user.join();
  }
  done = true;
  clearing.join();
  const std::vector<const void*> lists = {&reuse.freeList<Kind<0>>(), &reuse.freeList<Kind<1>>(),
                                          &reuse.freeList<Kind<2>>()};
  for (const auto& seen : found) {
    std::size_t elsewhere = 0;
    for (std::size_t k = 0; k < seen.size(); ++k) {
      elsewhere += seen[k] != lists[k % lists.size()];
    }
    EXPECT_EQ(elsewhere, 0u);
  }
}

}  // namespace
}  // namespace mailtally
