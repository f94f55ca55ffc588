/*
 * Cuts a block of lines into smaller copies and carries the read-failure mark over to the pieces
 * it reaches.
 */
#include "dovecot/line_block.h"

namespace mailtally::dovecot {

std::vector<LineBlock> cutIntoPieces(const LineBlock& block, std::size_t rows) {
  std::vector<LineBlock> pieces;
  std::string_view rest = block.bytes;
  std::size_t line = 0;
  while (!rest.empty()) {
    std::size_t bytes = 0;
    std::size_t count = 0;
    while (bytes < rest.size() && count < rows) {
      bytes += firstLine(rest.substr(bytes)).second;
      ++count;
    }
    LineBlock& piece = pieces.emplace_back();
    piece.add(
        rest.substr(0, bytes), count,
        block.firstAfterFailure != LineBlock::kNone && line + count > block.firstAfterFailure);
    if (piece.firstAfterFailure != LineBlock::kNone) {
      piece.firstAfterFailure = block.firstAfterFailure > line ? block.firstAfterFailure - line : 0;
    }
    rest.remove_prefix(bytes);
    line += count;
  }
  return pieces;
}

}  // namespace mailtally::dovecot
