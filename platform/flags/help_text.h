#pragma once

// The generated help text and manual page of an application.

#include <string>

#include "platform/flags/application.h"

namespace mailtally::flags {

// Help is laid out for at most this many columns: wider than any terminal, and small enough that
// the layout's arithmetic cannot overflow.
inline constexpr long long kMaxHelpWidth = 1000;

// "--name", and for a flag that takes a value "=" and the default in double quotes.
std::string leftCell(const FlagSpec& flag);

// The help text laid out for `width` columns: the usage line, the description, and one row per
// listed flag; every line ends with a line feed. A width under one column is laid out as one
// column (a word on each line), a width over kMaxHelpWidth as kMaxHelpWidth.
std::string helpText(const Application& application, long long width);

// The manual page in roff format.
std::string manualPage(const Application& application);

}  // namespace mailtally::flags
