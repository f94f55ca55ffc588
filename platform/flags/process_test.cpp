/*
 * Checks the process layer against real inputs: COLUMNS texts, argv arrays, and files on disk. The
 * fixture gives each test a temporary directory and a SystemFileReader, and its expand helper
 * reads a file through an ArgumentStream, turning the words and any error into one string to
 * compare.
 */
#include "platform/flags/process.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/flags/argument_stream.h"
#include "platform/flags/help_text.h"

namespace mailtally::flags {
namespace {

// One leading + is allowed, but spaces, letters and a second sign are not. Twenty nines overflow
// long long and still give the maximum, while the same digits after a minus give no width.
TEST(WidthFromColumns, TakesPositiveIntegersUpToTheMaximum) {
  const struct {
    const char* columns;
    std::optional<long long> width;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"120", 120},
      {"+90", 90},
      {"1", 1},
      {"1000", 1000},
      {"1001", kMaxHelpWidth},
      {"9223372036854775807", kMaxHelpWidth},
      {"99999999999999999999", kMaxHelpWidth},
      {"+99999999999999999999", kMaxHelpWidth},
      // No width at all: the terminal's or 80 applies, as when COLUMNS is unset.
      {"0", std::nullopt},
      {"-0", std::nullopt},
      {"-3", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"-99999999999999999999", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"8O", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widthFromColumns(c.columns), c.width) << (c.columns ? c.columns : "unset");
  }
}

TEST(ArgumentsFromArgv, CopiesTheArgumentsAndCopesWithNone) {
  char program[] = "prog";
  char flag[] = "--x";
  char* argv[] = {program, flag, nullptr};
  EXPECT_EQ(argumentsFromArgv(2, argv), (std::vector<std::string>{"prog", "--x"}));
  char* none[] = {nullptr};
  EXPECT_TRUE(argumentsFromArgv(0, none).empty());
}

class SystemFileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    directory_ = std::filesystem::temp_directory_path() /
                 ("mailtally_flags_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string path(const std::string& name) const { return (directory_ / name).string(); }

  // The words the file yields through the stream, or the error that stopped it.
  std::string expand(const std::string& file) {
    const std::vector<std::string> words = {"@" + file};
    ArgumentStream stream(words, reader_);
    std::string seen;
    while (true) {
      Result<std::optional<Word>> word = stream.next();
      if (!word.ok()) {
        // Words read before the failure stay in front of the error, so a comparison also shows how
        // far reading got.
        return seen + "error: " + word.error().message();
      }
      if (!word.value().has_value()) {
        return seen;
      }
      seen += word.value()->text + ";";
    }
  }

  std::filesystem::path directory_;
  SystemFileReader reader_;
};

TEST_F(SystemFileReaderTest, ReadsFilesAndReportsTheSystemsErrors) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path("args")) << "# comment\r\n--a\r\nb\n";
  EXPECT_EQ(expand(path("args")), "--a;b;");
  EXPECT_EQ(expand(path("missing")), "error: failed to open arguments file \"" + path("missing") +
                                         "\": No such file or directory");
  // Opening a directory read-only succeeds and only read(2) fails, hence the different wording
  // from the missing file.
  EXPECT_EQ(expand(directory_.string()),
            "error: failed to read arguments from \"" + directory_.string() + "\": Is a directory");
  // The open call refuses this path itself; passed on as a C string it would name the file a.
  EXPECT_EQ(expand(std::string("a\0b", 3)),
            "error: failed to open arguments file \"a\\x00b\": Invalid argument");
}

TEST_F(SystemFileReaderTest, ReportsAnUnreadableFile) {
  // Permission bits do not stop root, so the expected error would not occur.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  std::ofstream(path("secret")) << "--a\n";
  std::filesystem::permissions(path("secret"), std::filesystem::perms::none);
  EXPECT_EQ(expand(path("secret")),
            "error: failed to open arguments file \"" + path("secret") + "\": Permission denied");
}

}  // namespace
}  // namespace mailtally::flags
