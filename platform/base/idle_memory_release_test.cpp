/*
 * Drives the idle release with its real watcher thread and short sleeps, counting the releases,
 * and checks that releasing empties the free lists.
 */
#include "platform/base/idle_memory_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace mailtally {
namespace {

using std::chrono::milliseconds;

// Bounded wait for a condition another thread makes true.
template <typename Condition>
bool eventually(Condition condition) {
  // Up to 500 pauses of 10 ms, about five seconds, ending as soon as the condition holds.
  for (int i = 0; i < 500 && !condition(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  return condition();
}

TEST(IdleMemoryReleaseTest, ReleasesOnceAfterOverlappingWorkHasBeenQuietForAWhile) {
  // Declared before memory, whose destructor joins the watcher, so the counter outlives the
  // callback's last use.
  std::atomic<int> releases{0};
  IdleMemoryRelease memory(milliseconds(100), [&] { ++releases; });

  { IdleMemoryRelease::Busy alone(memory); }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(releases, 0) << "a lone piece of work keeps its memory";

  // An optional, so that this piece can be ended by reset() after the second, overlapping one has
  // gone.
  std::optional<IdleMemoryRelease::Busy> first(memory);
  { IdleMemoryRelease::Busy second(memory); }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(releases, 0) << "not while work is still in flight";
  first.reset();
  EXPECT_TRUE(eventually([&] { return releases == 1; }));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(releases, 1) << "once per burst";

  // Work that starts within the quiet period puts the release off until it, too, has ended.
  {
    IdleMemoryRelease::Busy a(memory);
    IdleMemoryRelease::Busy b(memory);
  }
  // These pieces never overlap each other, but the burst before them still awaits its release.
  // Each end restarts the 100 ms wait.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    IdleMemoryRelease::Busy again(memory);
  }
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(eventually([&] { return releases == 2; }));
}

struct Kept {
  using Item = std::unique_ptr<int>;
  static constexpr std::size_t kCapacity = 1;
};

TEST(IdleMemoryReleaseTest, ReleasingFreeMemoryEmptiesTheFreeListsItIsGiven) {
  MemoryReuse reuse;
  reuse.freeList<Kept>().give(std::make_unique<int>(1));
  releaseFreeMemory(reuse);
  EXPECT_EQ(reuse.freeList<Kept>().size(), 0u);
}

}  // namespace
}  // namespace mailtally
