#pragma once

// Splitting table lines into fields, as views into the line.

#include <string_view>
#include <vector>

namespace mailtally::dovecot {

// Splits at every tab; empty fields count. `fields` is cleared first and keeps its capacity, so
// that a parser reuses it for every row.
void splitAtTabs(std::string_view line, std::vector<std::string_view>& fields);

// Splits at runs of Unicode white space (tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); no field is empty. Bytes that are
// not valid UTF-8 are never white space.
void splitAtWhiteSpace(std::string_view line, std::vector<std::string_view>& fields);

// Whether the line is empty or holds white space only.
bool isBlank(std::string_view line);

}  // namespace mailtally::dovecot
