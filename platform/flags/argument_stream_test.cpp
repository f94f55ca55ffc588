#include "platform/flags/argument_stream.h"

#include <gtest/gtest.h>

#include "platform/flags/memory_file_reader.h"

namespace mailtally::flags {
namespace {

// All the words of the stream, or the text of the error that stopped it.
struct Drained {
  std::vector<std::string> words;
  std::string error;
};

Drained drain(const std::vector<std::string>& arguments, FileReader& files) {
  ArgumentStream stream(arguments, files);
  Drained drained;
  while (true) {
    Result<std::optional<Word>> word = stream.next();
    if (!word.ok()) {
      drained.error = word.error().message();
      return drained;
    }
    if (!word.value().has_value()) {
      return drained;
    }
    drained.words.push_back(word.value()->text);
  }
}

TEST(ArgumentStream, CutsFilesIntoLines) {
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

TEST(ArgumentStream, ExpandsNestedFilesInPlace) {
  MemoryFileReader files;
  files.addFile("outer", "1\n@inner\n@empty\n2\n");
  files.addFile("inner", "i1\ni2\n");
  files.addFile("empty", "");
  const Drained drained = drain({"a", "@outer", "b", "@inner"}, files);
  EXPECT_EQ(drained.error, "");
  EXPECT_EQ(drained.words, (std::vector<std::string>{"a", "1", "i1", "i2", "2", "b", "i1", "i2"}));
}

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
  EXPECT_EQ(
      chain(kMaxArgumentFileDepth + 1).error,
      R"(failed to read arguments from "file32": argument files nested more than 32 levels deep)");
}

TEST(ArgumentStream, GivesWordsUnexpandedOnRequestAndTellsTheirOrigin) {
  MemoryFileReader files;
  files.addFile("f", "line\n@g\n");
  const std::vector<std::string> arguments = {"zero", "@f", "two"};
  ArgumentStream stream(arguments, files);
  std::vector<std::pair<std::string, std::size_t>> seen;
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
  for (int i = 0; i < 100000; ++i) {
    content += "word" + std::to_string(i) + "\r\n";
  }
  MemoryFileReader files;
  files.addFile("big", content);
  const Drained drained = drain({"@big"}, files);
  ASSERT_EQ(drained.words.size(), 100000u);
  EXPECT_EQ(drained.words.back(), "word99999");
}

}  // namespace
}  // namespace mailtally::flags
