#include "platform/http/request_head_reader.h"

#include <gtest/gtest.h>

namespace mailtally::http::detail {
namespace {

TEST(FoldsALine, FindsABlankAtTheStartOfAHeadLine) {
  const struct {
    std::string_view unparsed;
    bool atLineStart;
    bool folded;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, false},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", false, true},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n", false, true},
      {"GET / HTTP/1.1\r\n Host: x\r\n\r\n", false, true},
      {" Host: x\r\n\r\n", true, true},
      {"\tHost: x\r\n\r\n", true, true},
      {" Host: x\r\n\r\n", false, false},  // still in the request line: the parser judges it
      {"X-A: a\r\n", true, false},         // what follows the line is not there yet
      {"X-A: a\r\n b", true, true},
      {"\r\n body\r\n b", true, false},  // the head is over; the rest is a body
      {"Host: x\r\n\r\nPOST-body\r\n folded\r\n", true, false},
      {"X-A: a b\r\nX-B:\tc\r\n\r\n", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foldsALine(c.unparsed, c.atLineStart), c.folded) << c.unparsed;
  }
}

}  // namespace
}  // namespace mailtally::http::detail
