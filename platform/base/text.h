#pragma once

// Small text helpers shared by every layer: UTF-8 validation and the double-quoted,
// backslash-escaped form in which messages quote texts.

#include <string>
#include <string_view>

namespace mailtally {

// Whether the bytes form valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text in double quotes; the double quote, the backslash, control characters and bytes that
// are not valid UTF-8 are escaped ("\n", "\t", "\x01", "\xff", "\u0085"). Everything else,
// multi-byte UTF-8 included, is copied unchanged.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

// The length in bytes of the valid UTF-8 sequence at the start of text, or 0 when the first byte
// does not begin one. Decodes the code point into *codePoint when it is valid.
std::size_t utf8SequenceLength(std::string_view text, char32_t* codePoint);

}  // namespace mailtally
