#include "dovecot/fields.h"

#include "platform/base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mailtally::dovecot {
namespace {

bool isWhiteSpaceCodePoint(char32_t c) {
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the white-space character at the start of text, or 0 when it starts with none.
std::size_t whiteSpaceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) {
    return (lead == ' ' || (lead >= '\t' && lead <= '\r')) ? 1 : 0;
  }
  char32_t codePoint = 0;
  const std::size_t length = utf8SequenceLength(text, &codePoint);
  return length > 0 && isWhiteSpaceCodePoint(codePoint) ? length : 0;
}

// The length of the character at the start of text that is not white space: a whole UTF-8
// sequence, or one byte of invalid UTF-8.
std::size_t characterLength(std::string_view text) {
  if (static_cast<unsigned char>(text.front()) < 0x80) {
    return 1;
  }
  char32_t codePoint = 0;
  const std::size_t length = utf8SequenceLength(text, &codePoint);
  return length > 0 ? length : 1;
}

}  // namespace

void splitAtTabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  // The fields of a table row are a few bytes each, shorter than what a call of memchr per
  // field pays for itself on: the tabs are found sixteen bytes at a time where the processor
  // has SSE2, byte by byte elsewhere and in the rest.
  const char* const begin = line.data();
  const char* const end = begin + line.size();
  const char* start = begin;
  const char* c = begin;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  for (; end - c >= 16; c += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    for (auto tabs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, tab)));
         tabs != 0; tabs &= tabs - 1) {
      const char* at = c + __builtin_ctz(tabs);
      fields.emplace_back(start, static_cast<std::size_t>(at - start));
      start = at + 1;
    }
  }
#endif
  for (; c != end; ++c) {
    if (*c == '\t') {
      fields.emplace_back(start, static_cast<std::size_t>(c - start));
      start = c + 1;
    }
  }
  fields.emplace_back(start, static_cast<std::size_t>(end - start));
}

void splitAtWhiteSpace(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t i = 0;
  std::size_t fieldStart = 0;
  bool inField = false;
  while (i < line.size()) {
    const std::string_view rest = line.substr(i);
    if (const std::size_t space = whiteSpaceLength(rest)) {
      if (inField) {
        fields.push_back(line.substr(fieldStart, i - fieldStart));
        inField = false;
      }
      i += space;
      continue;
    }
    if (!inField) {
      fieldStart = i;
      inField = true;
    }
    i += characterLength(rest);
  }
  if (inField) {
    fields.push_back(line.substr(fieldStart));
  }
}

bool isBlank(std::string_view line) {
  while (!line.empty()) {
    const std::size_t space = whiteSpaceLength(line);
    if (space == 0) {
      return false;
    }
    line.remove_prefix(space);
  }
  return true;
}

}  // namespace mailtally::dovecot
