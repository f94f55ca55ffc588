/*
 * Checks lookup, replacement and removal of fields, then the free functions for canonical names
 * and comma-separated lists.
 */
#include "platform/http/header_map.h"

#include <gtest/gtest.h>

namespace mailtally::http {
namespace {

TEST(HeaderMapTest, LooksUpTheFirstFieldWithoutRegardToCase) {
  HeaderMap headers;
  headers.add("accept", "text/plain");
  headers.add("ACCEPT", "application/json");
  EXPECT_EQ(headers.get("Accept"), "text/plain");
  EXPECT_EQ(headers.fields()[1].name, "Accept");  // stored canonically
  EXPECT_FALSE(headers.get("Accept-Encoding").has_value());
}

TEST(HeaderMapTest, SetReplacesEveryFieldOfTheNameInPlace) {
  HeaderMap headers;
  headers.add("X-A", "1");
  headers.add("Vary", "a");
  // A duplicate with another field in between, so the test shows that set removes a later one that
  // is not adjacent.
  headers.add("x-a", "2");
  headers.set("X-a", "3");
  ASSERT_EQ(headers.fields().size(), 2u);
  // The field keeps the first position and the canonical name, although set was called with "X-a".
  EXPECT_EQ(headers.fields()[0].name, "X-A");
  EXPECT_EQ(headers.fields()[0].value, "3");
  headers.remove("VARY");
  EXPECT_EQ(headers.fields().size(), 1u);
}

TEST(HeaderMapTest, CanonicalNamesAndTokens) {
  EXPECT_EQ(canonicalHeaderName("content-TYPE"), "Content-Type");
  EXPECT_EQ(canonicalHeaderName("x-content-type-options"), "X-Content-Type-Options");
  EXPECT_EQ(canonicalHeaderName("bad name"), "bad name");  // not a token: left alone
  EXPECT_TRUE(headerValueHasToken("keep-alive, Close", "close"));
  // A token must equal a whole list item; a common prefix is not enough.
  EXPECT_FALSE(headerValueHasToken("closed", "close"));
}

}  // namespace
}  // namespace mailtally::http
