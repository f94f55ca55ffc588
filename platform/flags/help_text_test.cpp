/*
 * Checks the wrapping of text and the help text and manual page built from an application's flags.
 * Expected output is written line by line through lines() and compared whole, so trailing spaces
 * and empty lines count as well. One sample application serves both the help text and the manual
 * page, which shows the same flags laid out in columns and unwrapped. Columns are counted in
 * characters, not bytes, and the widths tested reach to both ends of long long.
 */
#include "platform/flags/help_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/flags/text_layout.h"

namespace mailtally::flags {
namespace {

// Puts a line feed after every line, the last one included, so a final "" stands for an empty line
// at the end of the output.
std::string lines(std::initializer_list<std::string_view> all) {
  std::string text;
  for (std::string_view line : all) {
    text.append(line);
    text += '\n';
  }
  return text;
}

// A word joins the line if the line, one space and the word fit the limit: "a b" fills 3 exactly
// and "c" moves on. Runs of white space shrink to one space, and text of white space alone gives
// no lines. A word longer than the limit is not cut but stands on its own line, which is also why
// limits of zero and below give one word per line.
TEST(WrapText, BreaksGreedilyAtWhiteSpaceCountingCharacters) {
  // 30 characters in 60 bytes. It fits a limit of 30 only if characters are counted.
  const std::string e30 = [] {
    std::string e;
    for (int i = 0; i < 30; ++i)
      e += "\xc3\xa9";
    return e;
  }();
  const struct {
    std::string text;
    long long limit;
    std::vector<std::string> lines;
  } cases[] = {
      {"", 10, {}},
      {" \t\n ", 10, {}},
      {"a b c", 3, {"a b", "c"}},
      {"a b c", 5, {"a b c"}},
      {"  a\t\tb\nc  ", 80, {"a b c"}},
      {"tiny abcdefghij k", 5, {"tiny", "abcdefghij", "k"}},
      // Seven characters in fourteen bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9",
       7,
       {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9"}},
      {"\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9",
       6,
       {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"}},
      {"x " + e30 + " y", 30, {"x", e30, "y"}},
      // A byte that is not UTF-8 counts as one character.
      {"\xff\xfe a", 4, {"\xff\xfe a"}},
      {"a b", 0, {"a", "b"}},
      {"a b", -5, {"a", "b"}},
      {"a b", std::numeric_limits<long long>::min(), {"a", "b"}},
      {"a b", std::numeric_limits<long long>::max(), {"a b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapText(c.text, c.limit), c.lines) << c.text << " at " << c.limit;
  }
}

// The flag names are sized around the 30-character bound for left cells: 2 dashes, 19 letters, "="
// and the 7 characters of the quoted default make 29, and one more letter makes 30. Changing a
// name or default here moves the help column in the test below. The "--help" row in the expected
// output is not added here; the application brings it along.
Application sampleApplication() {
  Application application("tool",
                          "Reads the input and writes a report about everything found in it.");
  application.addValueFlag("bbbbbbbbbbbbbbbbbbb", "Short cell of 29 characters.", "abcde")
      .addValueFlag("aaaaaaaaaaaaaaaaaaaa", "Long cell of 30 characters.", "abcde")
      .addValueFlag("secret", "Hidden.", "x", true)
      .addToggleFlag("verbose",
                     "Write more; na\xc3\xafve caf\xc3\xa9s "
                     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                     "\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                     "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3"
                     "\xa9\xc3\xa9 end.")
      .addToggleFlag("debug", "Hidden switch.", true)
      .addValueFlag("sep", "", "\t\"\\");
  return application;
}

// The help column starts at 2 + 29 + 2 = 33, which leaves 27 of the 60 columns. "Show
// context-sensitive help" fills these exactly, while "Short cell of 29 characters." has 28
// characters and must wrap. The long word in the help of "verbose" is wider than 27 and runs over
// uncut. The row of "sep" has no help but is still padded to the column, hence its 17 trailing
// spaces.
TEST(HelpText, LaysOutCellsAndWrapsHelpToTheWidth) {
  // The widest left cell under 30 characters sets the column; the 30-character cell gets a line
  // of its own; hidden flags are left out; defaults are quoted with escapes.
  EXPECT_EQ(helpText(sampleApplication(), 60),
            lines({
                "usage: tool [<flags>]",
                "",
                "Reads the input and writes a report about everything found",
                "in it.",
                "",
                "Flags:",
                "  --help                         Show context-sensitive help",
                "                                 (also try --help-long and",
                "                                 --help-man).",
                "  --bbbbbbbbbbbbbbbbbbb=\"abcde\"  Short cell of 29",
                "                                 characters.",
                "  --aaaaaaaaaaaaaaaaaaaa=\"abcde\"  ",
                "                                 Long cell of 30 characters.",
                "  --verbose                      Write more; na\xc3\xafve caf\xc3\xa9s",
                "                                 "
                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
                "                                 end.",
                "  --sep=\"\\t\\\"\\\\\"                 ",
                "",
            }));
}

// The cell of the long flag has 35 characters and does not count, so "--help" sets the column at 2
// + 6 + 2 = 10. The help of the long flag starts at that column too, on the line below its cell.
TEST(HelpText, OnlyCellsUnderThirtyCharactersSetTheColumn) {
  Application application("tool", "");
  application.addValueFlag("a-rather-long-flag-name", "Help.", "default");
  // "--help" is the only short cell; an empty description is left out with its empty line.
  EXPECT_EQ(helpText(application, 40), lines({
                                           "usage: tool [<flags>]",
                                           "",
                                           "Flags:",
                                           "  --help  Show context-sensitive help",
                                           "          (also try --help-long and",
                                           "          --help-man).",
                                           "  --a-rather-long-flag-name=\"default\"  ",
                                           "          Help.",
                                           "",
                                       }));
}

TEST(HelpText, GivesEveryWidthAFiniteLayout) {
  Application application("tool", "Two words.");
  application.addValueFlag("name", "Short help.", "d");
  // Under one column, each word stands on its own line.
  const std::string narrowest = lines({
      "usage: tool [<flags>]",
      "",
      "Two",
      "words.",
      "",
      "Flags:",
      "  --help      Show",
      "              context-sensitive",
      "              help",
      "              (also",
      "              try",
      "              --help-long",
      "              and",
      "              --help-man).",
      "  --name=\"d\"  Short",
      "              help.",
      "",
  });
  const std::string widest = lines({
      "usage: tool [<flags>]",
      "",
      "Two words.",
      "",
      "Flags:",
      "  --help      Show context-sensitive help (also try --help-long and --help-man).",
      "  --name=\"d\"  Short help.",
      "",
  });
  // helpText() must bring the width into range before it subtracts the indent, as the subtraction
  // would overflow at the lowest value.
  constexpr long long kMin = std::numeric_limits<long long>::min();
  constexpr long long kMax = std::numeric_limits<long long>::max();
  const struct {
    long long width;
    // Refers to one of the two strings above, which outlive the table.
    const std::string& text;
  } cases[] = {
      {kMin, narrowest},       {kMin + 1, narrowest},
      {-80, narrowest},        {0, narrowest},
      {1, narrowest},          {9, narrowest},
      {kMaxHelpWidth, widest}, {kMaxHelpWidth + 1, widest},
      {kMax - 1, widest},      {kMax, widest},
  };
  // 9 is the last width with the narrow layout, since "Two words." has 10 characters and fits on
  // one line from 10 on. Both sides of kMaxHelpWidth must look the same.
  for (const auto& c : cases) {
    EXPECT_EQ(helpText(application, c.width), c.text) << c.width;
  }
  // Beyond the widest help line, the maximum wraps nothing away.
  EXPECT_EQ(helpText(application, 200), widest);
}

TEST(ManualPage, ListsTheFlagsUnwrapped) {
  // Hidden flags are left out here as well, and the empty help of "sep" still gives its own empty
  // line. The help of "verbose" is taken from a temporary application, which lives until lines()
  // has copied the text.
  EXPECT_EQ(manualPage(sampleApplication()),
            lines({
                ".TH tool 1  \"\"",
                ".SH \"NAME\"",
                "tool",
                ".SH \"SYNOPSIS\"",
                ".TP",
                "\\fBtool [<flags>]\\fR",
                "",
                ".SH \"DESCRIPTION\"",
                "Reads the input and writes a report about everything found in it.",
                ".SH \"OPTIONS\"",
                ".TP",
                "\\fB--help\\fR",
                "Show context-sensitive help (also try --help-long and --help-man).",
                ".TP",
                "\\fB--bbbbbbbbbbbbbbbbbbb=\"abcde\"\\fR",
                "Short cell of 29 characters.",
                ".TP",
                "\\fB--aaaaaaaaaaaaaaaaaaaa=\"abcde\"\\fR",
                "Long cell of 30 characters.",
                ".TP",
                "\\fB--verbose\\fR",
                sampleApplication().find("verbose")->help,
                ".TP",
                "\\fB--sep=\"\\t\\\"\\\\\"\\fR",
                "",
            }));
}

}  // namespace
}  // namespace mailtally::flags
