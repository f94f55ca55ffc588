/*
 * Pins the URL text helpers to exact literal results: path cleaning, percent decoding and three
 * escapers that differ in which characters they touch.
 */
#include "platform/http/url_text.h"

#include <gtest/gtest.h>

namespace mailtally::http {
namespace {

TEST(UrlTextTest, CleanPath) {
  // A trailing slash survives cleaning, so "/a/b/../" gives "/a/" while "/a/b/.." gives "/a".
  const struct {
    std::string_view path;
    std::string_view clean;
  } cases[] = {
      {"", "/"},
      {"metrics", "/metrics"},
      {"/", "/"},
      {"//metrics", "/metrics"},
      {"/a//b///", "/a/b/"},
      {"/./metrics", "/metrics"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/x/../metrics", "/metrics"},
      {"/../../metrics", "/metrics"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/a/...", "/a/..."},
      {"/a/..b/c", "/a/..b/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
  }
}

TEST(UrlTextTest, PercentEscapes) {
  EXPECT_EQ(decodePercentEscapes("/a%20b%2Fc%c3%A9"), "/a b/c\xc3\xa9");
  // A cut-off or non-hex escape rejects the whole string.
  EXPECT_FALSE(decodePercentEscapes("/a%2").has_value());
  EXPECT_FALSE(decodePercentEscapes("/a%zz").has_value());
  EXPECT_EQ(escapePath("/a b/\xc3\xa9?#%\"'<>$&+,:;=@~-._"),
            "/a%20b/%C3%A9%3F%23%25%22%27%3C%3E$&+,:;=@~-._");
  // The space and "?" stay here, though escapePath turns them into %20 and %3F.
  EXPECT_EQ(escapeNonAscii("/x?q=\xc3\xa9 &"), "/x?q=%C3%A9 &");
  EXPECT_EQ(escapeHtml("/?a=1&b=<\"'>"), "/?a=1&amp;b=&lt;&#34;&#39;&gt;");
}

}  // namespace
}  // namespace mailtally::http
