#pragma once

// Bytes copied into large pieces of memory, for many short texts (the label values of a table's
// rows) without an allocation each. A copy stays where it is for as long as the arena, or the
// arena that absorbs it, lives: moving the arena moves no bytes.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/free_list.h"
#include "platform/base/memory_reuse.h"

namespace mailtally::metrics {

class TextArena {
 public:
  using Piece = std::unique_ptr<char[]>;
  using KeptPieces = FreeList<Piece>;

  // Allocates its own pieces, and frees them.
  TextArena() = default;
  // Takes its pieces from `kept` and gives them back there; `kept` must outlive the arena.
  explicit TextArena(KeptPieces* kept) : kept_(kept) {}
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;
  ~TextArena();

  std::string_view copy(std::string_view text);
  // Takes over the other arena's pieces; views into them stay valid. The pieces go back to this
  // arena's list.
  void absorb(TextArena&& other);

 private:
  static constexpr std::size_t kPieceSize = 16384;

  Piece newPiece();
  // Gives the pieces to the list, which keeps as many as the largest arena had.
  void givePiecesBack();

  KeptPieces* kept_ = nullptr;
  std::vector<Piece> pieces_;      // each kPieceSize bytes
  std::vector<Piece> longPieces_;  // one long text each
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// The pieces of the arenas of a program's tables and of the blocks of rows they absorb: taken
// from one list, they are used again by whichever thread copies the next scrape's texts, instead
// of staying free in the heap of the thread that allocated them while others grow theirs.
struct KeptTextPieces {
  using Item = TextArena::Piece;
  static constexpr std::size_t kCapacity = 0;
};

}  // namespace mailtally::metrics
