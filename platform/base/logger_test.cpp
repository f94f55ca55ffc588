/*
 * Checks the line format at fixed times in UTC, and that lines logged by concurrent threads reach
 * the writer whole and in full number.
 */
#include "platform/base/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace mailtally {
namespace {

TEST(Logger, FormatsLocalTimeAndEndsWithOneLineFeed) {
  // The expected stamps hold only in UTC, and localtime_r need not reread TZ by itself, hence the
  // tzset.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatLogLine(1600000000, "hello"), "2020/09/13 12:26:40 hello\n");
  EXPECT_EQ(formatLogLine(1600000000, "ends\n"), "2020/09/13 12:26:40 ends\n");
  EXPECT_EQ(formatLogLine(0, ""), "1970/01/01 00:00:00 \n");
}

TEST(Logger, WritesWholeLinesFromManyThreads) {
  std::vector<std::string> lines;
  // The vector has no lock: the logger's mutex keeps these appends apart.
  Logger logger([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) {
        logger.print("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // 8 threads times 200 lines each.
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) {
    EXPECT_THAT(line, testing::MatchesRegex(
                          "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} thread [0-9] "
                          "line [0-9]+\n"));
  }
}

}  // namespace
}  // namespace mailtally
