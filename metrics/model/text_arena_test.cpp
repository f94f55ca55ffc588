#include "metrics/model/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mailtally::metrics {
namespace {

// Copies of every length, short ones filling pieces and long ones getting their own, stay where
// they are through moves and absorbs while the arena holding them lives.
TEST(TextArena, KeepsEveryCopyInPlaceThroughMovesAndAbsorbs) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 3000; ++i) {
    texts.push_back(std::string(i % 7 == 0 ? i * 3 : i % 40, static_cast<char>('a' + i % 26)));
  }
  TextArena first;
  TextArena second;
  std::vector<std::string_view> copies;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    copies.push_back((i % 2 == 0 ? first : second).copy(texts[i]));
  }
  TextArena moved(std::move(first));
  moved.absorb(std::move(second));
  // The moved-from arenas start afresh and touch nothing of the copies.
  first.copy(std::string(100, '#'));
  second.copy(std::string(100, '#'));
  TextArena last;
  last.absorb(std::move(moved));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(copies[i], texts[i]) << i;
  }
}

// With a list, the pieces come from it and go back to it with the arena, those it absorbed from
// an arena without one too; a long text's own piece is not kept.
TEST(TextArena, TakesItsPiecesFromItsListAndGivesThemBack) {
  MemoryReuse reuse;
  TextArena::KeptPieces* kept = freeListIn<KeptTextPieces>(&reuse);
  const std::string text(1000, 'x');
  {
    TextArena withList(kept);
    TextArena without;
    std::vector<std::string_view> copies;
    for (int i = 0; i < 40; ++i) {  // three pieces of 16 KiB each
      copies.push_back(withList.copy(text));
      copies.push_back(without.copy(text));
    }
    withList.absorb(std::move(without));
    withList.copy(std::string(10000, 'y'));
    for (const std::string_view copy : copies) {
      ASSERT_EQ(copy, text);
    }
  }
  EXPECT_EQ(kept->size(), 6u);
  {
    TextArena again(kept);
    EXPECT_EQ(again.copy(text), text);
    EXPECT_EQ(kept->size(), 5u);
  }
  EXPECT_EQ(kept->size(), 6u);
}

}  // namespace
}  // namespace mailtally::metrics
