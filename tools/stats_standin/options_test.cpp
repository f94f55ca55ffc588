/*
 * Pins down how parseOptions turns command-line words into StandinOptions: the two spellings of a
 * value, the defaults, the limits and the exact wording of the errors. The words go through the
 * parse helper, and ok() on the Result tells whether there is a value or an error to look at. The
 * tests share no state, so a new option needs just a line in the value tests and a row in the
 * table of rejected arguments.
 */
#include "tools/stats_standin/options.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace mailtally::standin {
namespace {

// Takes a vector so that a test can write its words as a braced list. The list holds no program
// name: an empty one already means that no option was given.
Result<StandinOptions> parse(std::vector<std::string_view> args) {
  return parseOptions(args);
}

TEST(StandinOptions, ReadsValuesAfterEqualsOrAsNextWord) {
  const auto options =
      parse({"--socket=/tmp/s", "--users", "12", "--misbehave=no-terminator", "--tables",
             "/srv/tables", "--time=1797900000", "--order", "last-update"});
  // Has to be an ASSERT, since the lines below reach into the value, which a failed Result does
  // not have.
  ASSERT_TRUE(options.ok()) << options.error().message();
  EXPECT_EQ(options->socketPath, "/tmp/s");
  EXPECT_EQ(options->users, 12u);
  EXPECT_EQ(options->misbehaving.mode, Misbehaviour::noTerminator);
  EXPECT_EQ(options->tablesDir, "/srv/tables");
  EXPECT_EQ(options->time, 1797900000);
  EXPECT_EQ(options->order, RowOrder::lastUpdate);
  EXPECT_FALSE(options->showHelp);
}

TEST(StandinOptions, ReadsWhereAndHowToMisbehave) {
  const auto options = parse({"--socket=/tmp/s", "--misbehave=slow", "--misbehave-scopes=user,ip",
                              "--slow-piece", "65536", "--slow-pause=40"});
  ASSERT_TRUE(options.ok()) << options.error().message();
  const Misbehaving& misbehaving = options->misbehaving;
  EXPECT_EQ(misbehaving.slow.pieceSize, 65536u);
  EXPECT_EQ(misbehaving.slow.pause, std::chrono::milliseconds(40));
  EXPECT_EQ(misbehaving.forScope("user"), Misbehaviour::slow);
  EXPECT_EQ(misbehaving.forScope("ip"), Misbehaviour::slow);
  EXPECT_EQ(misbehaving.forScope("domain"), Misbehaviour::none);
  // "use" is a prefix of the listed "user", so this fails if scopes are compared by prefix or
  // searched for in the raw list.
  EXPECT_EQ(misbehaving.forScope("use"), Misbehaviour::none);
  // Without a list every scope misbehaves, the empty one included.
  Misbehaving everywhere;
  everywhere.mode = Misbehaviour::garbage;
  EXPECT_EQ(everywhere.forScope(""), Misbehaviour::garbage);
  EXPECT_EQ(parse({"--socket=/s", "--misbehave=long-line"})->misbehaving.mode,
            Misbehaviour::longLine);
}

TEST(StandinOptions, DefaultsToAFreshWellBehavedServer) {
  const auto options = parse({"--socket", "/tmp/s"});
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(options->users, 0u);
  EXPECT_EQ(options->misbehaving.mode, Misbehaviour::none);
  EXPECT_TRUE(options->tablesDir.empty());
  // An absent time stays distinguishable from a given one.
  EXPECT_FALSE(options->time.has_value());
  EXPECT_EQ(options->order, RowOrder::firstSeen);
}

TEST(StandinOptions, HelpNeedsNoSocket) {
  const auto options = parse({"--help"});
  ASSERT_TRUE(options.ok());
  EXPECT_TRUE(options->showHelp);
}

TEST(StandinOptions, RejectsBadArguments) {
  // Each row is parsed on its own and its message compared in full. The numeric rows probe
  // trailing text, a sign, an empty value and the first number beyond a limit, such as 10000001
  // users or a piece of 0 bytes.
  const struct {
    std::vector<std::string_view> args;
    std::string_view message;
  } cases[] = {
      {{}, "--socket is required"},
      {{"--socket"}, "--socket needs a value"},
      {{"--socket=/s", "--users=12x"},
       "--users wants a whole number from 0 to 10000000, got \"12x\""},
      {{"--socket=/s", "--users=-1"},
       "--users wants a whole number from 0 to 10000000, got \"-1\""},
      {{"--socket=/s", "--users="}, "--users wants a whole number from 0 to 10000000, got \"\""},
      {{"--socket=/s", "--users=10000001"},
       "--users wants a whole number from 0 to 10000000, got \"10000001\""},
      {{"--socket=/s", "--time=99"}, "--time wants seconds since 1970 with ten digits, got \"99\""},
      {{"--socket=/s", "--misbehave=loud"}, "unknown misbehaviour \"loud\""},
      {{"--socket=/s", "--slow-piece=0"},
       "--slow-piece wants a whole number from 1 to 16777216, got \"0\""},
      {{"--socket=/s", "--slow-pause=60001"},
       "--slow-pause wants a whole number from 0 to 60000, got \"60001\""},
      {{"--socket=/s", "--order=name"}, "unknown row order \"name\""},
      {{"--socket=/s", "--port=1"}, "unknown option \"--port=1\""},
      {{"/s"}, "unknown option \"/s\""},
  };
  for (const auto& c : cases) {
    const auto options = parse(c.args);
    // A wrongly accepted row ends the test here, before error() is asked of a success; a mere
    // difference in wording lets the later rows run.
    ASSERT_FALSE(options.ok()) << c.message;
    EXPECT_EQ(options.error().message(), c.message);
  }
}

}  // namespace
}  // namespace mailtally::standin
