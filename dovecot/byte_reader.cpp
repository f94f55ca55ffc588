#include "dovecot/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace mailtally::dovecot {

// A chunk size of 0 becomes 1, since a read of 0 bytes would signal the end.
StringReader::StringReader(std::string text, std::size_t chunkSize)
    : text_(std::move(text)), chunkSize_(chunkSize == 0 ? 1 : chunkSize) {}

Result<std::size_t> StringReader::read(char* buffer, std::size_t size) {
  // position_ never passes the text's size, so the subtraction cannot wrap.
  const std::size_t count = std::min({size, chunkSize_, text_.size() - position_});
  std::memcpy(buffer, text_.data() + position_, count);
  position_ += count;
  return count;
}

}  // namespace mailtally::dovecot
