#pragma once

#include <ctime>
#include <string>

namespace mailtally::http {

// The time in the fixed form of the Date header: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::time_t secondsSinceEpoch);

}  // namespace mailtally::http
