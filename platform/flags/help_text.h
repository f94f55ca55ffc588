#pragma once

// The generated help text and manual page of an application.

#include <string>

#include "platform/flags/application.h"

namespace mailtally::flags {

// "--name", and for a flag that takes a value "=" and the default in double quotes.
std::string leftCell(const FlagSpec& flag);

// The help text laid out for `width` columns: the usage line, the description, and one row per
// listed flag; every line ends with a line feed.
std::string helpText(const Application& application, long long width);

// The manual page in roff format.
std::string manualPage(const Application& application);

}  // namespace mailtally::flags
