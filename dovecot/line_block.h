#pragma once

// Lines of a table copied out of the line reader's buffer, a block at a time, for a conversion
// on another thread.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mailtally::dovecot {

// Lines as read, copied: the reader's buffer is reused for the next ones. Each line keeps its
// line feed (and carriage return), and is found again by the conversion on the executor.
struct LineBlock {
  std::string bytes;
  std::size_t lines = 0;
  // The lines from this one on were read after a read had failed: a row among them that a
  // failed read cut short is no fault of the table, the read failure is the cause.
  std::size_t firstAfterFailure = kNone;

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void add(std::string_view whole, std::size_t count, bool afterFailure) {
    if (afterFailure && firstAfterFailure == kNone) {
      firstAfterFailure = lines;
    }
    bytes.append(whole);
    if (!whole.empty() && whole.back() != '\n') {
      bytes += '\n';  // the stream's last line, cut short
    }
    lines += count;
  }
  void clear() {
    bytes.clear();
    lines = 0;
    firstAfterFailure = kNone;
  }
};

// The line at the start of `text`, without its line feed and one carriage return before it, and
// where the next one starts. Inline: it runs once per line, on the reading thread too.
inline std::pair<std::string_view, std::size_t> firstLine(std::string_view text) {
  const void* lineFeed = std::memchr(text.data(), '\n', text.size());
  const std::size_t end =
      lineFeed ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data())
               : text.size();
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return {line, lineFeed ? end + 1 : end};
}

// The block's lines in blocks of at most `rows` lines each, in order.
std::vector<LineBlock> cutIntoPieces(const LineBlock& block, std::size_t rows);

}  // namespace mailtally::dovecot
