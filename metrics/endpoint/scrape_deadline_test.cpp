/*
 * Checks scrapeDeadline from outside: a table pairs header values with the wait expected after a
 * receipt time, and a second test passes a number too large for a double.
 */
#include "metrics/endpoint/scrape_deadline.h"

#include <gtest/gtest.h>

namespace mailtally::metrics {
namespace {

using namespace std::chrono_literals;

TEST(ScrapeDeadline, TakesAPositiveDecimalNumberOfSecondsLessTheMargin) {
  const auto received = std::chrono::steady_clock::now();
  const struct {
    std::optional<std::string_view> header;
    // The time-out less its margin, which is 500 ms from 5 s up and a tenth below: 4.9 s gives
    // 4900 - 490 = 4410 ms.
    std::optional<std::chrono::nanoseconds> afterReceipt;
  } cases[] = {
      {"10", 9500ms},
      {"2.5", 2250ms},
      {"5", 4500ms},
      {"4.9", 4410ms},
      {".5", 450ms},
      {"3.", 2700ms},
      {"0.000000001", 1ns},  // a margin below a nanosecond is none
      {"120", 119500ms},
      // Not a positive decimal number: no deadline at all.
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0.0", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {" 10", std::nullopt},
      {"10s", std::nullopt},
      {"1.2.3", std::nullopt},
      {".", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto deadline = scrapeDeadline(c.header, received);
    ASSERT_EQ(deadline.has_value(), c.afterReceipt.has_value()) << c.header.value_or("(none)");
    if (deadline) {
      EXPECT_EQ(*deadline - received, *c.afterReceipt) << *c.header;
    }
  }
}

TEST(ScrapeDeadline, AnEnormousTimeOutIsAFarDeadlineWithoutOverflow) {
  const auto received = std::chrono::steady_clock::now();
  // 400 nines would overflow a double, so the time-out becomes the cap of 1e9 seconds, about 31
  // years. The temporary string lives until the call returns, and the deadline holds no view of
  // it.
  const auto deadline = scrapeDeadline(std::string(400, '9'), received);
  ASSERT_TRUE(deadline);
  EXPECT_GT(*deadline, received + std::chrono::hours(24 * 365));
}

}  // namespace
}  // namespace mailtally::metrics
