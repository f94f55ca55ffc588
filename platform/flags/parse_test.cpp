/*
 * Checks how argument lists turn into flag values or into an exit, for a small application with
 * two value flags and one switch. The helper parse builds that application afresh for each call
 * and uses the default widths, so a case is fully described by its arguments and by the files
 * added to the reader. The table tests pin exact values and error lines, while the random test at
 * the end checks only the shape of the outcome.
 */
#include "platform/flags/parse.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/flags/memory_file_reader.h"

namespace mailtally::flags {
namespace {

Application toolApplication() {
  Application application("tool", "Does things.");
  application.addValueFlag("name", "A name.", "anonymous")
      .addToggleFlag("verbose", "Say more.")
      .addValueFlag("secret", "Not listed.", "hush", true);
  return application;
}

ParseOutcome parse(const std::vector<std::string>& arguments, FileReader& files) {
  return parseCommandLine(toolApplication(), arguments, OutputWidths{}, files);
}

// A value may follow an = or come as the next word, and the first = ends the name, so --name=a=b
// gives a=b. An empty value counts as given: --name with an empty word after it reads as empty,
// not as anonymous. Bytes that are not UTF-8 come through unchanged, and a closing -- is accepted.
TEST(ParseCommandLine, GivesEveryFlagItsValueOrDefault) {
  const struct {
    std::vector<std::string> arguments;
    std::string name, verbose, secret;
  } cases[] = {
      {{"tool"}, "anonymous", "false", "hush"},
      {{"tool", "--name=n", "--verbose", "--secret", "s"}, "n", "true", "s"},
      {{"tool", "--no-verbose"}, "anonymous", "false", "hush"},
      {{"tool", "--name", "", "--secret="}, "", "false", ""},
      {{"tool", "--name=a=b"}, "a=b", "false", "hush"},
      {{"tool", "--name=\xff\x01"}, "\xff\x01", "false", "hush"},
      {{"tool", "--name=-x", "--"}, "-x", "false", "hush"},
  };
  MemoryFileReader files;
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse(c.arguments, files);
    // An exit must stop the test here, since std::get below would throw on the wrong alternative.
    // The last argument is printed to tell the cases apart.
    ASSERT_TRUE(std::holds_alternative<FlagValues>(outcome)) << c.arguments.back();
    const FlagValues& values = std::get<FlagValues>(outcome);
    EXPECT_EQ(values.value("name"), c.name);
    EXPECT_EQ(values.value("verbose"), c.verbose);
    EXPECT_EQ(values.value("secret"), c.secret);
  }
}

// Slashes at the end do not count, so /opt/bin/ gives bin. An empty name, a lone slash and an
// empty list leave no base name, and the application's own name is used.
TEST(ProgramName, IsTheBaseNameAsInvoked) {
  const struct {
    std::vector<std::string> arguments;
    std::string name;
  } cases[] = {
      {{"/usr/local/bin/othername", "--x"}, "othername"},
      {{"tool"}, "tool"},
      {{"./bin//renamed"}, "renamed"},
      {{"/opt/bin/"}, "bin"},
      {{""}, "tool"},
      {{"/"}, "tool"},
      {{}, "tool"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(programName(toolApplication(), c.arguments), c.name);
  }
}

// Whatever the arguments, reading ends in values, or in an exit whose error is one line.
TEST(ParseCommandLine, EndsEveryStrangeArgumentListInAnOutcome) {
  const std::string mebibyte(1 << 20, 'x');
  std::string manyLines;
  // Only the line after these holds a flag, so the case that reads this file has to get past
  // 100,000 comments first.
  for (int i = 0; i < 100000; ++i) {
    manyLines += "# comment " + std::to_string(i) + "\n";
  }
  manyLines += "--name=deep\n";
  std::string binary;
  // As 7919 is odd, each run of 256 bytes holds every byte value once. The first byte is 0, which
  // makes the first line an ordinary word, and the first newline is at index 150 (150 * 7919
  // leaves 10 modulo 256), so the expected error quotes 150 bytes.
  for (int i = 0; i < 4096; ++i) {
    binary += static_cast<char>((i * 7919) % 256);
  }
  std::vector<std::string> thousandsOfSwitches(100000, "--verbose");
  thousandsOfSwitches.insert(thousandsOfSwitches.begin(), "tool");

  MemoryFileReader files;
  files.addFile("many", manyLines);
  files.addFile("binary", binary);
  // The explicit length of 16 keeps the NUL bytes; without it the text would end after --name=a.
  // The first line is a value with a NUL inside, and the second names a file that was not added,
  // whose path the error shows with the NUL escaped.
  files.addFile("nul", std::string("--name=a\0b\n@c\0d\n", 16));

  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // An empty text for values; else the error line without the program name.
    std::string error;
  } cases[] = {
      {"no arguments at all", {}, ""},
      {"an empty word", {"tool", ""}, "unexpected "},
      {"= alone", {"tool", "="}, "unexpected ="},
      {"--= alone", {"tool", "--="}, "unknown long flag '--'"},
      {"--=x", {"tool", "--=x"}, "unknown long flag '--'"},
      {"--no- alone", {"tool", "--no-"}, "unknown long flag '--no-'"},
      {"doubly negated", {"tool", "--no-no-verbose"}, "unknown long flag '--no-no-verbose'"},
      {"non-UTF-8 long flag", {"tool", "--\xff\xfe"}, "unknown long flag '--\xff\xfe'"},
      {"non-UTF-8 short flag", {"tool", "-\xff\xfe"}, "unknown short flag '-\xff'"},
      {"multi-byte short flag", {"tool", "-\xc3\xa9x"}, "unknown short flag '-\xc3\xa9'"},
      {"- alone", {"tool", "-"}, "unknown short flag '-'"},
      {"value flag before --", {"tool", "--name", "--"}, "expected argument for flag '--name'"},
      {"a mebibyte of value", {"tool", "--name=" + mebibyte}, ""},
      {"a mebibyte of word", {"tool", mebibyte}, "unexpected " + mebibyte},
      {"a mebibyte of flag name",
       {"tool", "--" + mebibyte},
       "unknown long flag '--" + mebibyte + "'"},
      {"a file of 100,000 lines", {"tool", "@many"}, ""},
      {"a binary file", {"tool", "@binary"}, "unexpected " + binary.substr(0, binary.find('\n'))},
      {"NUL bytes in a file",
       {"tool", "@nul"},
       R"(failed to open arguments file "c\x00d": No such file or directory)"},
      {"100,000 arguments", thousandsOfSwitches, "flag 'verbose' cannot be repeated"},
  };
  for (const auto& c : cases) {
    const ParseOutcome outcome = parse(c.arguments, files);
    // Empty can stand for success because no expected error is empty: even the empty word yields
    // "unexpected " with its space.
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<FlagValues>(outcome)) << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Exit>(outcome)) << c.name;
    const Exit& exit = std::get<Exit>(outcome);
    EXPECT_EQ(exit.status, 1) << c.name;
    EXPECT_EQ(exit.standardOutput, "") << c.name;
    EXPECT_EQ(exit.standardError, "tool: error: " + c.error + ", try --help\n") << c.name;
  }
}

// Random lists of awkward words, each read in full: reading always ends in values or in an exit
// of the described shape.
TEST(ParseCommandLine, ReadsRandomWordListsToAnOutcome) {
  const std::vector<std::string> vocabulary = {"",
                                               "-",
                                               "--",
                                               "---",
                                               "=",
                                               "--=",
                                               "--=x",
                                               "@",
                                               "@loop",
                                               "@lines",
                                               "@missing",
                                               "@bad",
                                               "--name",
                                               "--name=",
                                               "--name=v",
                                               "--no-name",
                                               "--verbose",
                                               "--no-verbose",
                                               "--verbose=x",
                                               "--secret",
                                               "--help",
                                               "--no-help",
                                               "--help-long",
                                               "--help-man",
                                               "--completion-bash",
                                               "--no-completion-bash",
                                               "--completion-script-bash",
                                               "--completion-script-zsh",
                                               "-h",
                                               "word",
                                               "\xff",
                                               "--\xfe",
                                               "#",
                                               "\r"};
  MemoryFileReader files(3);
  // This file names itself, so a round that picks it finishes only if reading stops of its own
  // accord.
  files.addFile("loop", "--verbose\n@loop\n");
  files.addFile("lines", "--name\r\n# c\n\nvalue\n@missing\n");
  files.addUnreadable("bad", "Input/output error");

  // The fixed seed, with plain remainders instead of a library distribution, gives the same 5000
  // lists on each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  for (int round = 0; round < 5000; ++round) {
    std::vector<std::string> arguments = {"tool"};
    const int count = static_cast<int>(random() % 7);
    for (int i = 0; i < count; ++i) {
      arguments.push_back(vocabulary[random() % vocabulary.size()]);
    }
    const ParseOutcome outcome = parse(arguments, files);
    const Exit* exit = std::get_if<Exit>(&outcome);
    // Flag values are an accepted ending, and their contents are not checked here.
    if (exit == nullptr) {
      continue;
    }
    if (exit->status == 1) {
      const std::string& error = exit->standardError;
      EXPECT_TRUE(error.starts_with("tool: error: ") && error.ends_with(", try --help\n")) << error;
      // If the first newline is also the last character, the error is exactly one line, whatever
      // bytes the words brought into it.
      EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
      EXPECT_EQ(exit->standardOutput, "");
    } else {
      // An exit without an error has status 0 and writes to one stream at most; writing to neither
      // also passes.
      EXPECT_EQ(exit->status, 0);
      EXPECT_TRUE(exit->standardOutput.empty() || exit->standardError.empty());
    }
  }
}

}  // namespace
}  // namespace mailtally::flags
