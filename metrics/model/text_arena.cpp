/*
 * Packs many short texts end to end into shared pieces and hands out views into them. free_ and
 * left_ describe the unused tail of one piece, which copy() fills from the front, taking a new
 * piece once a short text does not fit. Moves and absorb() pass on only the pointers to the
 * pieces, so the bytes behind a view stay put.
 */
#include "metrics/model/text_arena.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace mailtally::metrics {

TextArena::TextArena(TextArena&& other) noexcept
    : kept_(other.kept_),
      pieces_(std::move(other.pieces_)),
      longPieces_(std::move(other.longPieces_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {
  other.pieces_.clear();
  other.longPieces_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  if (this == &other) {
    return *this;
  }
  // Has to run before kept_ is overwritten, so that the old pieces go to this arena's old list.
  givePiecesBack();
  kept_ = other.kept_;
  pieces_ = std::move(other.pieces_);
  other.pieces_.clear();
  longPieces_ = std::move(other.longPieces_);
  other.longPieces_.clear();
  free_ = std::exchange(other.free_, nullptr);
  left_ = std::exchange(other.left_, 0);
  return *this;
}

TextArena::~TextArena() {
  givePiecesBack();
}

void TextArena::givePiecesBack() {
  // Without a list the pieces stay in the vector, whose unique_ptrs free them.
  if (kept_ == nullptr || pieces_.empty()) {
    return;
  }
  kept_->raiseCapacity(pieces_.size());
  for (Piece& piece : pieces_) {
    kept_->give(std::move(piece));
  }
  pieces_.clear();
}

TextArena::Piece TextArena::newPiece() {
  return takeOrMake(kept_, [] { return std::make_unique_for_overwrite<char[]>(kPieceSize); });
}

std::string_view TextArena::copy(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  if (text.size() > left_) {
    // With 3000 bytes left, a text of 5000 gets its own piece, while one of 4000 starts a new
    // shared piece. An abandoned tail is thus at most 4095 bytes.
    if (text.size() > kPieceSize / 4) {
      // A long text gets a piece of its own, and the current piece stays in use.
      Piece& piece = longPieces_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(piece.get(), text.data(), text.size());
      return {piece.get(), text.size()};
    }
    free_ = pieces_.emplace_back(newPiece()).get();
    left_ = kPieceSize;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

void TextArena::absorb(TextArena&& other) {
  if (pieces_.empty() && longPieces_.empty()) {
    // The other's last piece has room left: the next copies go there.
    free_ = std::exchange(other.free_, nullptr);
    left_ = std::exchange(other.left_, 0);
  }
  // If this arena already had pieces, its own tail stays in use and the other's is given up.
  pieces_.insert(pieces_.end(), std::make_move_iterator(other.pieces_.begin()),
                 std::make_move_iterator(other.pieces_.end()));
  longPieces_.insert(longPieces_.end(), std::make_move_iterator(other.longPieces_.begin()),
                     std::make_move_iterator(other.longPieces_.end()));
  other.pieces_.clear();
  other.longPieces_.clear();
  other.free_ = nullptr;
  other.left_ = 0;
}

}  // namespace mailtally::metrics
