/*
 * Pins the text for the epoch, for a day and hour that need zero padding, and for a leap day.
 */
#include "platform/http/http_date.h"

#include <gtest/gtest.h>

namespace mailtally::http {
namespace {

TEST(HttpDateTest, WritesTheFixedGmtForm) {
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(1709251199), "Thu, 29 Feb 2024 23:59:59 GMT");
}

}  // namespace
}  // namespace mailtally::http
