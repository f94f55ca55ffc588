/*
 * Checks fromList with zero, one and two errors, the shortest list for each of its three outcomes,
 * and message through the last of them.
 */
#include "metrics/gathering/combined_error.h"

#include <gtest/gtest.h>

namespace mailtally::metrics {
namespace {

TEST(CombinedError, IsAbsentTheErrorItselfOrTheCountedList) {
  EXPECT_FALSE(CombinedError::fromList({}));
  EXPECT_EQ(CombinedError::fromList({Error("one")})->message(), "one");
  EXPECT_EQ(CombinedError::fromList({Error("one"), Error("two")})->message(),
            "2 error(s) occurred:\n* one\n* two");
}

}  // namespace
}  // namespace mailtally::metrics
