#pragma once

// The small copies and checks the text encoders build their lines from, inlined into their loops.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "metrics/model/number_format.h"

namespace mailtally::metrics {

// Copies `size` bytes as two overlapping blocks of `Block` bytes; size is from Block to 2 Block.
template <std::size_t Block>
void copyOverlapping(char* out, const char* from, std::size_t size) {
  char head[Block];
  char tail[Block];
  std::memcpy(head, from, Block);
  std::memcpy(tail, from + size - Block, Block);
  std::memcpy(out, head, Block);
  std::memcpy(out + size - Block, tail, Block);
}

// Names and label values are a few dozen bytes at most: copied in a few moves, without the
// call of memcpy that each would otherwise cost.
[[gnu::always_inline]] inline char* copyShort(char* out, std::string_view text) {
  const std::size_t size = text.size();
  const char* from = text.data();
  if (size >= 16 && size <= 32) {
    copyOverlapping<16>(out, from, size);
  } else if (size >= 8 && size < 16) {
    copyOverlapping<8>(out, from, size);
  } else if (size >= 4 && size < 8) {
    copyOverlapping<4>(out, from, size);
  } else if (size > 32) {
    std::memcpy(out, from, size);
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = from[i];
    }
  }
  return out + size;
}

// Label values hardly ever need escaping, so they are checked sixteen bytes at a time (eight
// below that) and copied whole; only a value that holds a backslash, a double quote or a newline
// goes byte by byte.
template <std::size_t Bytes>
bool blockNeedsEscaping(const char* at) {
  typedef char Block __attribute__((vector_size(Bytes)));
  Block block;
  std::memcpy(&block, at, Bytes);
  const Block special = (block == '\\') | (block == '"') | (block == '\n');
  std::uint64_t words[Bytes / 8];
  std::memcpy(words, &special, Bytes);
  std::uint64_t any = 0;
  for (const std::uint64_t word : words) {
    any |= word;
  }
  return any != 0;
}

template <std::size_t Bytes>
bool blocksNeedEscaping(std::string_view value) {
  const std::size_t size = value.size();
  for (std::size_t i = 0; i + Bytes <= size; i += Bytes) {
    if (blockNeedsEscaping<Bytes>(value.data() + i)) {
      return true;
    }
  }
  // The last block covers the rest, overlapping what was checked already.
  return blockNeedsEscaping<Bytes>(value.data() + size - Bytes);
}

inline bool needsEscaping(std::string_view value) {
  if (value.size() >= 16) {
    return blocksNeedEscaping<16>(value);
  }
  if (value.size() >= 8) {
    return blocksNeedEscaping<8>(value);
  }
  for (const char c : value) {
    if (c == '\\' || c == '"' || c == '\n') {
      return true;
    }
  }
  return false;
}

inline char* copyEscapedLabelValue(char* out, std::string_view value) {
  if (!needsEscaping(value)) {
    return copyShort(out, value);
  }
  for (const char c : value) {
    if (c == '\\' || c == '"' || c == '\n') {
      *out++ = '\\';
      *out++ = c == '\n' ? 'n' : c;
    } else {
      *out++ = c;
    }
  }
  return out;
}

// The text format's number rule, for sample values and the quantile and le labels alike.
inline char* writeSampleValue(char* out, double value) {
  // Small whole numbers are most table cells; they print as their plain digits under the number
  // rule, so they skip the shortest-digits search.
  if (value >= -999999 && value <= 999999) {
    const auto whole = static_cast<std::int32_t>(value);
    if (static_cast<double>(whole) == value) {
      return std::to_chars(out, out + kMaxNumberLength, whole).ptr;
    }
  }
  return writeTextNumber(out, value);
}

// The space before a sample's value, and the value.
inline char* writeValueField(char* out, double value) {
  *out++ = ' ';
  return writeSampleValue(out, value);
}

// The most that copyLabelPairs writes for these pairs, with room for the closing brace.
template <typename Pairs>
std::size_t labelPairsBound(const Pairs& pairs) {
  std::size_t bound = 2;
  for (const auto& pair : pairs) {
    bound += pair.name.size() + 2 * pair.value.size() + 4;
  }
  return bound;
}

// Opens a label set and writes the pairs, escaped and separated by commas, without the closing
// brace (a summary or histogram line adds its own label first). For a record's LabelSet and a
// table row's labels alike.
template <typename Pairs>
char* copyLabelPairs(char* out, const Pairs& pairs) {
  char separator = '{';
  for (const auto& pair : pairs) {
    *out++ = separator;
    out = copyShort(out, pair.name);
    *out++ = '=';
    *out++ = '"';
    out = copyEscapedLabelValue(out, pair.value);
    *out++ = '"';
    separator = ',';
  }
  return out;
}

}  // namespace mailtally::metrics
