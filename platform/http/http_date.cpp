/*
 * Formats a time as the fixed English GMT text, using a broken-down UTC time and two name tables.
 */
#include "platform/http/http_date.h"

#include <cstdio>

namespace mailtally::http {

std::string formatHttpDate(std::time_t secondsSinceEpoch) {
  // Names are spelled out here: strftime would follow the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  // The reentrant form fills a local struct, so threads formatting dates at once share no buffer.
  gmtime_r(&secondsSinceEpoch, &utc);
  char text[64];
  // tm_year counts from 1900, so 94 prints as 1994; tm_mon and tm_wday count from zero and index
  // the tables directly.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

}  // namespace mailtally::http
