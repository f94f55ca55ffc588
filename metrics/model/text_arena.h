#pragma once

// Bytes copied into large pieces of memory, for many short texts (the label values of a table's
// rows) without an allocation each. A copy stays where it is for as long as the arena, or the
// arena that absorbs it, lives: moving the arena moves no bytes.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace mailtally::metrics {

class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&& other) noexcept;
  TextArena& operator=(TextArena&& other) noexcept;

  std::string_view copy(std::string_view text);
  // Takes over the other arena's pieces; views into them stay valid.
  void absorb(TextArena&& other);

 private:
  static constexpr std::size_t kPieceSize = 16384;

  std::vector<std::unique_ptr<char[]>> pieces_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace mailtally::metrics
