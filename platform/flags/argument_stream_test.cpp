/*
 * Checks how an argument stream replaces "@name" arguments by the lines of the named files, where
 * it stops, and what its error says. Every test but the one on origins hands arguments and a
 * MemoryFileReader to drain(), which pulls words until the stream ends or fails; the test then
 * compares the words, their number or the error text. The limits on line length, nesting,
 * openings, arguments and bytes are each met exactly and then passed by one, so a limit that
 * shifts by one in either direction fails a test.
 */
#include "platform/flags/argument_stream.h"

#include <gtest/gtest.h>

#include "platform/flags/memory_file_reader.h"

namespace mailtally::flags {
namespace {

// All the words of the stream (or only their number), and the text of the error that stopped it.
struct Drained {
  std::vector<std::string> words;
  std::size_t count = 0;
  // Stays empty when the stream came to its normal end, so comparing it with "" checks that
  // nothing failed.
  std::string error;
};

// Each call builds a new stream, so what one call used up of the limits does not carry over to the
// next, even when both share a reader. With keepWords false only the count grows, which spares the
// tests of the limits from holding up to a million strings. Words given before an error stay in
// the result.
Drained drain(const std::vector<std::string>& arguments, FileReader& files, bool keepWords = true) {
  ArgumentStream stream(arguments, files);
  Drained drained;
  while (true) {
    Result<std::optional<Word>> word = stream.next();
    // The error is looked at before the value. An ok result that holds no word is the end of the
    // stream, not a failure.
    if (!word.ok()) {
      drained.error = word.error().message();
      return drained;
    }
    if (!word.value().has_value()) {
      return drained;
    }
    ++drained.count;
    if (keepWords) {
      drained.words.push_back(word.value()->text);
    }
  }
}

TEST(ArgumentStream, CutsFilesIntoLines) {
  // The line feed is not part of the limit: 65535 bytes followed by one still pass. In the case
  // with a carriage return, 65534 bytes of text and the carriage return make up 65535 together.
  const std::string longest(kMaxArgumentLineBytes, 'x');
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> words;
  } cases[] = {
      {"lines", "a\nb\n", {"a", "b"}},
      {"last line without a line feed", "a\nb", {"a", "b"}},
      {"carriage return before the line feed dropped", "a\r\nb\r\n", {"a", "b"}},
      {"only the last carriage return dropped", "a\r\r\n\rb\n", {"a\r", "\rb"}},
      {"comment lines skipped", "#one\n--x\n# two\n", {"--x"}},
      {"a hash later in a line is kept", "a#b\n", {"a#b"}},
      {"empty lines are empty words", "\n\na\n", {"", "", "a"}},
      {"empty file", "", {}},
      {"white space kept", "  a b \n", {"  a b "}},
      {"longest line", longest + "\n", {longest}},
      {"longest line with a carriage return", longest.substr(1) + "\r\n", {longest.substr(1)}},
      {"longest line at the end", longest, {longest}},
  };
  for (const auto& c : cases) {
    // One byte per read as well, so that every line spans reads.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{1} << 16}) {
      MemoryFileReader files(chunk);
      files.addFile("args", c.content);
      const Drained drained = drain({"@args"}, files);
      EXPECT_EQ(drained.error, "") << c.name;
      EXPECT_EQ(drained.words, c.words) << c.name << ", chunk " << chunk;
    }
  }
}

// The empty file adds no word, not even an empty one. "inner" is expanded once from within "outer"
// and once from the command line, so a file may be named again after it has been read.
TEST(ArgumentStream, ExpandsNestedFilesInPlace) {
  MemoryFileReader files;
  files.addFile("outer", "1\n@inner\n@empty\n2\n");
  files.addFile("inner", "i1\ni2\n");
  files.addFile("empty", "");
  const Drained drained = drain({"a", "@outer", "b", "@inner"}, files);
  EXPECT_EQ(drained.error, "");
  EXPECT_EQ(drained.words, (std::vector<std::string>{"a", "1", "i1", "i2", "2", "b", "i1", "i2"}));
}

// A failure does not take back the words before it: "long" gives "ok", then fails on its second
// line and never gets to the third. "longLast" has no line feed, so the length must be checked at
// the end of a file too.
TEST(ArgumentStream, ReportsFilesThatCannotBeExpanded) {
  const std::string tooLong(kMaxArgumentLineBytes + 1, 'x');
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> wordsBefore;
    std::string error;
  } cases[] = {
      {"missing",
       {"a", "@missing"},
       {"a"},
       R"(failed to open arguments file "missing": No such file or directory)"},
      {"unopenable",
       {"@secret"},
       {},
       R"(failed to open arguments file "secret": Permission denied)"},
      {"directory", {"@dir"}, {}, R"(failed to read arguments from "dir": Is a directory)"},
      {"line too long",
       {"@long"},
       {"ok"},
       R"(failed to read arguments from "long": line longer than 65535 bytes)"},
      {"last line too long",
       {"@longLast"},
       {},
       R"(failed to read arguments from "longLast": line longer than 65535 bytes)"},
      {"@ alone", {"@"}, {}, "expected @ file to expand arguments from"},
      {"@ alone in a file", {"@atAlone"}, {"x"}, "expected @ file to expand arguments from"},
      {"file naming itself",
       {"@self"},
       {},
       R"(failed to read arguments from "self": argument files nested more than 32 levels deep)"},
      {"name quoted",
       {"@a\"\x01"},
       {},
       R"(failed to open arguments file "a\"\x01": No such file or directory)"},
  };
  MemoryFileReader files;
  // This file fails when it is opened and the next one at its first read, which is why their
  // messages begin differently.
  files.addUnopenable("secret", "Permission denied");
  files.addUnreadable("dir", "Is a directory");
  files.addFile("long", "ok\n" + tooLong + "\nnever\n");
  files.addFile("longLast", tooLong);
  files.addFile("atAlone", "x\n@\n");
  files.addFile("self", "@self\n");
  for (const auto& c : cases) {
    const Drained drained = drain(c.arguments, files);
    EXPECT_EQ(drained.words, c.wordsBefore) << c.name;
    EXPECT_EQ(drained.error, c.error) << c.name;
  }
}

TEST(ArgumentStream, BoundsTheNestingDepth) {
  // file1 names file2, and so on; the innermost holds one word.
  const auto chain = [](std::size_t depth) {
    MemoryFileReader files;
    for (std::size_t i = 1; i < depth; ++i) {
      files.addFile("file" + std::to_string(i), "@file" + std::to_string(i + 1) + "\n");
    }
    files.addFile("file" + std::to_string(depth), "deepest\n");
    return drain({"@file1"}, files);
  };
  EXPECT_EQ(chain(kMaxArgumentFileDepth).words, std::vector<std::string>{"deepest"});
  // With 33 files, the line "@file33" stands in file32, at level 32. The error names the file that
  // holds this line, not the one that would have been opened.
  EXPECT_EQ(
      chain(kMaxArgumentFileDepth + 1).error,
      R"(failed to read arguments from "file32": argument files nested more than 32 levels deep)");
}

// Nesting alone does not bound the work: these files are only 11 levels deep, well within 32, yet
// would be opened more than a million times.
TEST(ArgumentStream, BoundsTheOpeningsOfAllFilesTogether) {
  // a0 names a1 four times, a1 names a2 four times, and so on: 4^10 words from 171 bytes.
  MemoryFileReader fanOut;
  for (int i = 0; i < 10; ++i) {
    std::string next = "@a" + std::to_string(i + 1) + "\n";
    fanOut.addFile("a" + std::to_string(i), next + next + next + next);
  }
  fanOut.addFile("a10", "--help\n");
  const Drained fanned = drain({"@a0"}, fanOut, false);
  // Here the error names the file whose opening was refused, unlike the error for nesting.
  EXPECT_EQ(fanned.error,
            R"(failed to open arguments file "a10": argument files opened more than 10000 times)");

  // Every opening counts, the files named on the command line as well: 100 times 100 are allowed.
  std::string hundred;
  // 99 lines and not 100, because opening "hundred" is itself counted: 1 + 99 makes 100 openings
  // for each "@hundred", and 100 of those make 10000.
  for (int i = 0; i < 99; ++i) {
    hundred += "@leaf\n";
  }
  fanOut.addFile("hundred", hundred);
  fanOut.addFile("leaf", "w\n");
  std::vector<std::string> words(100, "@hundred");
  const Drained atLimit = drain(words, fanOut, false);
  EXPECT_EQ(atLimit.error, "");
  EXPECT_EQ(atLimit.count, 100u * 99u);
  // This is opening number 10001.
  words.push_back("@leaf");
  EXPECT_EQ(drain(words, fanOut, false).error,
            R"(failed to open arguments file "leaf": argument files opened more than 10000 times)");
}

TEST(ArgumentStream, BoundsTheArgumentsOfAllFilesTogether) {
  // Comment lines and the words given directly are not counted; the "@" lines that name files
  // are: here the limit is reached exactly.
  std::string words = "#comment\n";
  // 999999 words here and the line "@most" in "all" make 1000000 counted arguments.
  for (std::size_t i = 0; i < kMaxArgumentFileArguments - 1; ++i) {
    words += "w\n";
  }
  MemoryFileReader files;
  files.addFile("most", words);
  files.addFile("all", "@most\n");
  files.addFile("one", "w\n");
  const Drained all = drain({"@all", "w"}, files, false);
  EXPECT_EQ(all.error, "");
  // The number of words equals the limit for another reason: "@most" is counted but gives no word,
  // while the direct "w" is a word but not counted.
  EXPECT_EQ(all.count, kMaxArgumentFileArguments);
  const Drained more = drain({"@all", "@one"}, files, false);
  // The "w" in "one" would be argument 1000001, so the stream fails before giving it.
  EXPECT_EQ(more.count, kMaxArgumentFileArguments - 1);
  EXPECT_EQ(more.error,
            R"(failed to read arguments from "one": argument files expand to more than 1000000 )"
            R"(arguments)");
}

TEST(ArgumentStream, BoundsTheBytesOfAllFilesTogether) {
  // A quarter of the limit in 256 longest lines, every fourth a comment; four of them reach the
  // limit exactly.
  const std::string line = std::string(kMaxArgumentLineBytes, 'x') + "\n";
  // As long as the other lines, 65536 bytes with the line feed, so that a comment takes the same
  // share of the byte limit.
  const std::string comment = "#" + line.substr(1);
  std::string quarter;
  while (quarter.size() < kMaxArgumentFileBytes / 4) {
    quarter += quarter.size() % (4 * line.size()) == 0 ? comment : line;
  }
  // If the lines did not fill the quarter exactly, four quarters would miss the limit and the
  // checks below would prove nothing.
  ASSERT_EQ(quarter.size(), kMaxArgumentFileBytes / 4);
  MemoryFileReader files;
  files.addFile("quarter", quarter);
  files.addFile("one byte", "\n");
  const std::vector<std::string> limit(4, "@quarter");
  const Drained atLimit = drain(limit, files, false);
  EXPECT_EQ(atLimit.error, "");
  EXPECT_EQ(atLimit.count, 4u * 192u);
  std::vector<std::string> over = limit;
  // A single empty line, one byte past 64 MiB. The space belongs to the file name.
  over.push_back("@one byte");
  EXPECT_EQ(
      drain(over, files, false).error,
      R"(failed to read arguments from "one byte": argument files expand to more than 64 MiB)");
}

TEST(ArgumentStream, GivesWordsUnexpandedOnRequestAndTellsTheirOrigin) {
  MemoryFileReader files;
  files.addFile("f", "line\n@g\n");
  const std::vector<std::string> arguments = {"zero", "@f", "two"};
  ArgumentStream stream(arguments, files);
  std::vector<std::pair<std::string, std::size_t>> seen;
  // The third call is the unexpanded one and gets "@g" as a plain word. No file "g" exists, so
  // expanding it would fail. Words from "f" carry the index of "@f" in the arguments, which is 1,
  // and not their line number.
  for (bool expand : {true, true, false, true}) {
    Result<std::optional<Word>> word = expand ? stream.next() : stream.nextUnexpanded();
    ASSERT_TRUE(word.ok()) << word.error().message();
    seen.emplace_back(word.value()->text, word.value()->origin);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{
                      {"zero", 0}, {"line", 1}, {"@g", 1}, {"two", 2}}));
  EXPECT_FALSE(stream.next().value().has_value());
}

TEST(ArgumentStream, ReadsLargeFiles) {
  std::string content;
  // This makes over a million bytes, and the reader hands out at most 65536 at a time, so many
  // lines are split between two reads.
  for (int i = 0; i < 100000; ++i) {
    content += "word" + std::to_string(i) + "\r\n";
  }
  MemoryFileReader files;
  files.addFile("big", content);
  const Drained drained = drain({"@big"}, files);
  // Stops the test here on a wrong size, as back() must not be called on an empty vector.
  ASSERT_EQ(drained.words.size(), 100000u);
  EXPECT_EQ(drained.words.back(), "word99999");
}

}  // namespace
}  // namespace mailtally::flags
