#pragma once

// Greedy wrapping of help text, counted in characters (UTF-8 code points, with each byte that is
// not valid UTF-8 counting as one), so that non-ASCII help lines up on a terminal.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mailtally::flags {

std::size_t characterCount(std::string_view text);

// The words of the text (split at white space) joined into lines of at most `limit` characters;
// a word longer than that stands alone on its line. No lines for a text without words.
std::vector<std::string> wrapText(std::string_view text, long long limit);

}  // namespace mailtally::flags
