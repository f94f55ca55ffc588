/*
 * Runs three of the parsers over tables of literal file contents, good and bad, and compares the
 * outcome with the expected figure. For stat and thread count a refused input is written as an
 * empty optional, so one comparison covers both the value and the failure. The limits table needs
 * its own ok flag, because there a successful parse may also leave the limit empty.
 */
#include "metrics/process/proc_parsers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mailtally::metrics {
namespace {

// The fields from the state on. Counting S as the first, utime is the twelfth (250) and rss the
// twenty-second (1000); the two after rss are surplus and must be tolerated.
constexpr std::string_view kFields =
    "S 1 42 42 0 -1 4194560 1000 0 0 0 250 50 0 0 20 0 1 0 12345 123456789 1000 0 9";

// The stat fixtures cover whole files; these are the boundaries around the command name.
TEST(ParseProcStat, FindsTheFieldsAfterTheLastParenthesis) {
  // The third row swaps the space after S for a newline, tab and space, so a mixed run of
  // whitespace has to count as one separator. The last two rows hold a readable utime of 250 and
  // still fail, for a negative seventh field and a fractional rss.
  const struct {
    std::string content;
    std::optional<std::uint64_t> utime;
  } cases[] = {
      {"42 (x) " + std::string(kFields), 250},
      {"42 ((x) (y)) " + std::string(kFields) + "\n", 250},
      {"42 (x) " + std::string(kFields).replace(1, 1, "\n\t "), 250},
      {"42 ()) " + std::string(kFields), 250},
      {"42 (x)", std::nullopt},
      {"42 (x) ", std::nullopt},
      {"42 x) " + std::string(kFields), std::nullopt},
      {"42 ) (x " + std::string(kFields), std::nullopt},
      {"42 (x)S 1 42 42 0 -1 4194560 1000 0 0 0 250 50 0 0 20 0 1 0 12345 123456789 1000",
       std::nullopt},
      {"42 (x) S 1 42 42 0 -1 -4194560 1000 0 0 0 250 50 0 0 20 0 1 0 12345 123456789 1000",
       std::nullopt},
      {"42 (x) S 1 42 42 0 -1 4194560 1000 0 0 0 250 50 0 0 20 0 1 0 12345 123456789 10.5",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto stat = parseProcStat(c.content);
    EXPECT_EQ(stat.ok() ? std::optional(stat->utime) : std::nullopt, c.utime) << c.content;
  }
}

TEST(ParseProcLimits, SplitsAtRunsOfSpaces) {
  const struct {
    std::string content;
    std::optional<std::int64_t> maxOpenFiles;
    bool ok;
  } cases[] = {
      {"Limit  Soft Limit  Hard Limit  Units\nMax open files  1024  4096  files\n", 1024, true},
      {"Max open files     -5       4096\n", -5, true},
      {"Max open files  unlimited  unlimited  files", -1, true},
      // The header only: nothing is wrong, there is just no limit to report.
      {"Limit                     Soft Limit           Hard Limit           Units     \n",
       std::nullopt, true},
      {"Max open files 1024 4096 files\n", std::nullopt, false},
      {"Max open files  1024\n", std::nullopt, false},
      {"Max open files  1024  4096\n\nMax processes  10  10\n", std::nullopt, false},
      {"Max open files  1024.0  4096  files\n", std::nullopt, false},
      {"Max open files  Unlimited  4096  files\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto limits = parseProcLimits(c.content);
    // A mismatch ends the test here, so the rows after it are not run.
    ASSERT_EQ(limits.ok(), c.ok) << c.content;
    if (limits.ok()) {
      EXPECT_EQ(limits->maxOpenFiles, c.maxOpenFiles) << c.content;
      EXPECT_FALSE(limits->maxAddressSpace.has_value());
    }
  }
}

TEST(ParseThreadCount, ReadsTheThreadsLine) {
  // 18446744073709551616 is two to the power of 64, one more than the result type can hold.
  const struct {
    std::string status;
    std::optional<std::uint64_t> threads;
  } cases[] = {
      {"Name:\tmailtally\nUmask:\t0022\nThreads:\t7\nSigQ:\t0/63457\n", 7},
      {"Threads:\t1", 1},
      {"Name:\tmailtally\n", std::nullopt},
      {"Threads:\t\n", std::nullopt},
      {"Threads:\tmany\n", std::nullopt},
      {"Threads:\t-3\n", std::nullopt},
      {"Threads:\t18446744073709551616\n", std::nullopt},
      {"Threads:\t7 8\n", std::nullopt},
      {std::string("\xff\x00Threads:\t7", 11), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto threads = parseThreadCount(c.status);
    EXPECT_EQ(threads.ok() ? std::optional(threads.value()) : std::nullopt, c.threads) << c.status;
  }
}

}  // namespace
}  // namespace mailtally::metrics
