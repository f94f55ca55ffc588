#include "metrics/endpoint/scrape_deadline.h"

#include <algorithm>
#include <charconv>

namespace mailtally::metrics {
namespace {

using std::chrono::duration;
using std::chrono::nanoseconds;

// A longer time-out changes nothing (every wait is bounded far below it) and keeps the
// arithmetic of time points clear of overflow.
constexpr duration<double> kLongestTimeout{1e9};

bool isDecimal(std::string_view value) {
  bool digit = false;
  bool point = false;
  for (const char c : value) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

// Whether the number is at least a billion, which the conversion may refuse as out of range.
bool isEnormous(std::string_view decimal) {
  const std::string_view whole = decimal.substr(0, decimal.find('.'));
  const auto significant = whole.find_first_not_of('0');
  return significant != std::string_view::npos && whole.size() - significant > 9;
}

}  // namespace

std::optional<nanoseconds> parseScrapeTimeout(std::string_view value) {
  if (!isDecimal(value)) {
    return std::nullopt;
  }
  if (isEnormous(value)) {
    return std::chrono::duration_cast<nanoseconds>(kLongestTimeout);
  }
  double seconds = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::fixed);
  if (error != std::errc() || end != value.data() + value.size() || !(seconds > 0)) {
    return std::nullopt;
  }
  const auto timeout =
      std::chrono::duration_cast<nanoseconds>(std::min(duration<double>(seconds), kLongestTimeout));
  if (timeout <= nanoseconds::zero()) {
    return std::nullopt;  // below a nanosecond
  }
  return timeout;
}

// Encoding and sending the largest answers measured (100,000 users, gzip) takes about a quarter
// of a second after the last sample is in: half a second leaves room for that and for a busy
// machine. Below 5 s a fixed half second would take more than a tenth of the client's time
// from Dovecot's replies, and small time-outs go with small tables, so a tenth is kept instead.
nanoseconds answerMargin(nanoseconds timeout) {
  constexpr nanoseconds kMargin = std::chrono::milliseconds(500);
  return timeout >= 10 * kMargin ? kMargin : timeout / 10;
}

std::optional<std::chrono::steady_clock::time_point> scrapeDeadline(
    std::optional<std::string_view> timeoutHeader, std::chrono::steady_clock::time_point received) {
  if (!timeoutHeader) {
    return std::nullopt;
  }
  const std::optional<nanoseconds> timeout = parseScrapeTimeout(*timeoutHeader);
  if (!timeout) {
    return std::nullopt;
  }
  return received + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        *timeout - answerMargin(*timeout));
}

}  // namespace mailtally::metrics
