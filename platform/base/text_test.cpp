/*
 * Covers valid and malformed UTF-8, then the exact quoted form of plain, escaped and undecodable
 * text.
 */
#include "platform/base/text.h"

#include <gtest/gtest.h>

namespace mailtally {
namespace {

TEST(Utf8, AcceptsAndRejects) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xc3\xa9"));          // é
  EXPECT_TRUE(isValidUtf8("\xf0\x9f\x98\x80"));  // emoji
  EXPECT_FALSE(isValidUtf8("\xff"));
  EXPECT_FALSE(isValidUtf8("\xc3"));              // truncated
  // These two bytes would spell "/", which fits in one.
  EXPECT_FALSE(isValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(Quote, EscapesWhatMessagesMustNotPrintRaw) {
  // The NUL case states its length because a view made from the bare literal would end at the
  // first NUL. C3 A9 and C2 85 are both valid UTF-8, but only the latter, a control character, is
  // escaped.
  const struct {
    std::string_view input;
    std::string_view quoted;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string_view("\x00\x01\x7f", 3), R"("\x00\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.input), c.quoted) << c.input;
  }
}

}  // namespace
}  // namespace mailtally
