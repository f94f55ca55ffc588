/*
 * Checks the page bodies and JSON helpers against exact expected text, whitespace included.
 */
#include "cmd/mailtally/pages.h"

#include <gtest/gtest.h>

namespace mailtally::cmd {
namespace {

TEST(LandingPage, LinksTheTelemetryPathUnescaped) {
  EXPECT_EQ(landingPage("/metrics"),
            "\n"
            "\t\t\t<html>\n"
            "\t\t\t<head><title>Mailtally</title></head>\n"
            "\t\t\t<body>\n"
            "\t\t\t<h1>Mailtally</h1>\n"
            "\t\t\t<p><a href='/metrics'>Metrics</a></p>\n"
            "\t\t\t</body>\n"
            "\t\t\t</html>");
  EXPECT_NE(landingPage("/it's").find("<a href='/it's'>"), std::string::npos);
  EXPECT_NE(landingPage("metrics").find("<a href='metrics'>"), std::string::npos);
}

// The members are passed in reverse order, so the expected text holds only if the page sorts them.
// The values appear unquoted because they are JSON already.
TEST(RuntimeVariablesPage, SortsMembersByName) {
  EXPECT_EQ(runtimeVariablesPage({{"memstats", "{}"}, {"cmdline", R"(["mailtally"])"}}),
            "{\n\"cmdline\": [\"mailtally\"],\n\"memstats\": {}\n}\n");
}

TEST(JsonString, EscapesLikeAJsonEncoderForHtml) {
  const struct {
    std::string_view input;
    std::string_view json;
  } cases[] = {
      {"--dovecot.scopes=user", R"("--dovecot.scopes=user")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      {"<&>", R"("\u003c\u0026\u003e")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.input), c.json) << c.input;
  }
  EXPECT_EQ(jsonStringArray({"mailtally", "--dovecot.scopes=user"}),
            R"(["mailtally","--dovecot.scopes=user"])");
  EXPECT_EQ(jsonStringArray({}), "[]");
}

}  // namespace
}  // namespace mailtally::cmd
