/*
 * Decodes, checks and quotes UTF-8 text. One decoder, utf8SequenceLength, judges each multi-byte
 * sequence for both the validity check and the quoting, so the two agree on what is valid. Each
 * handles ASCII itself and calls the decoder only at a byte with its high bit set, moving on by
 * the length returned; a length of 0 ends the check but makes quoting escape a single byte.
 */
#include "platform/base/text.h"

#include <cstdint>
#include <cstring>

namespace mailtally {

std::size_t utf8SequenceLength(std::string_view text, char32_t* codePoint) {
  if (text.empty()) {
    return 0;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could begin only overlong forms, so two-byte leads start at C2. The mask keeps the
  // lead's payload bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // A permitted lead byte is not enough: E0 and F0 can still begin overlong forms, F4 can pass
  // U+10FFFF, and ED A0 80 decodes to the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *codePoint = value;
  return length;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  // ASCII runs dominate label values: eight bytes at a time while none has its high bit set.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // The copy avoids an unaligned read. Byte order does not matter, since the mask tests the same
    // bit in each byte.
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) {
      break;
    }
  }
  // Takes over at the block holding the first non-ASCII byte, or at the last bytes when fewer than
  // eight remain.
  while (i < text.size()) {
    // ASCII runs dominate label values; skip them without decoding.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = utf8SequenceLength(text.substr(i), &codePoint);
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char value) {
  out += "\\x";
  out += kHexDigits[value >> 4];
  out += kHexDigits[value & 0x0F];
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t codePoint = 0;
      const std::size_t length = utf8SequenceLength(text.substr(i), &codePoint);
      if (length == 0) {
        // Only one byte is consumed, so a valid sequence right after a bad byte is still copied
        // whole.
        appendHexByte(out, c);
        ++i;
      } else if (codePoint <= 0x9F) {
        // C1 control characters.
        out += "\\u00";
        // The code point lies between 0x80 and 0x9F here, so two digits suffice: 0x85 gives 8 and
        // 5.
        out += kHexDigits[codePoint >> 4];
        out += kHexDigits[codePoint & 0x0F];
        i += length;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendHexByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace mailtally
