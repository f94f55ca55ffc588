#pragma once

// The deadline of a scrape whose client says how long it will wait for the answer, as
// Prometheus does on every scrape.

#include <chrono>
#include <optional>
#include <string_view>

namespace mailtally::metrics {

inline constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";

// The header's value as a time-out: a positive decimal number of seconds, such as "10", "2.5"
// or ".5". Anything else (a sign, an exponent, "inf", zero, blanks) is none.
std::optional<std::chrono::nanoseconds> parseScrapeTimeout(std::string_view value);

// What is kept back of the time-out for encoding and sending the answer.
std::chrono::nanoseconds answerMargin(std::chrono::nanoseconds timeout);

// The time-out after `received` less the margin, for a header that holds a valid time-out;
// else none.
std::optional<std::chrono::steady_clock::time_point> scrapeDeadline(
    std::optional<std::string_view> timeoutHeader, std::chrono::steady_clock::time_point received);

}  // namespace mailtally::metrics
