#include "dovecot/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mailtally::dovecot {
namespace {

// Tabs are looked for in blocks of sixteen bytes and then byte by byte: every placement of tabs
// around and across block edges gives the same fields as a split one tab at a time.
TEST(SplitAtTabs, FindsEveryTabWhereverItFallsInLongAndShortLines) {
  std::vector<std::string_view> fields;
  for (std::size_t length = 0; length <= 48; ++length) {
    for (std::size_t pattern = 0; pattern < 64; ++pattern) {
      std::string line(length, 'x');
      for (std::size_t i = 0; i < length; ++i) {
        // Tabs at varying strides, runs of them included.
        if ((i * 7 + pattern) % (pattern % 5 + 2) == 0) {
          line[i] = '\t';
        }
      }
      std::vector<std::string> expected;
      std::size_t start = 0;
      for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        expected.push_back(line.substr(start, tab - start));
      }
      expected.push_back(line.substr(start));

      splitAtTabs(line, fields);
      ASSERT_EQ(std::vector<std::string>(fields.begin(), fields.end()), expected) << line;
    }
  }
}

}  // namespace
}  // namespace mailtally::dovecot
