/*
 * Hands out stable copies of short texts by bumping a pointer through large pieces, and moves
 * whole pieces between arenas. The free pointer and remaining count describe the piece being
 * filled, so they must leave a moved-from arena together with its pieces.
 */
#include "metrics/model/text_arena.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace mailtally::metrics {

TextArena::TextArena(TextArena&& other) noexcept
    : pieces_(std::move(other.pieces_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0)) {
  other.pieces_.clear();
}

TextArena& TextArena::operator=(TextArena&& other) noexcept {
  pieces_ = std::move(other.pieces_);
  other.pieces_.clear();
  free_ = std::exchange(other.free_, nullptr);
  left_ = std::exchange(other.left_, 0);
  return *this;
}

std::string_view TextArena::copy(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  // A long text still goes into the current piece if it fits. A new piece is started for texts of
  // up to 4096 bytes, so it abandons fewer than 4096 bytes.
  if (text.size() > left_) {
    if (text.size() > kPieceSize / 4) {
      // A long text gets a piece of its own, and the current piece stays in use.
      auto& piece = pieces_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(piece.get(), text.data(), text.size());
      return {piece.get(), text.size()};
    }
    free_ = pieces_.emplace_back(std::make_unique_for_overwrite<char[]>(kPieceSize)).get();
    left_ = kPieceSize;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

void TextArena::absorb(TextArena&& other) {
  if (pieces_.empty()) {
    *this = std::move(other);
    return;
  }
  pieces_.insert(pieces_.end(), std::make_move_iterator(other.pieces_.begin()),
                 std::make_move_iterator(other.pieces_.end()));
  // Resetting other also drops its free pointer, which would otherwise keep writing into a piece
  // owned here.
  other = TextArena();
}

}  // namespace mailtally::metrics
