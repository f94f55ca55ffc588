/*
 * Checks the generated statistics tables from the outside, by taking their text apart again
 * instead of looking into the generator. The helpers split a table into lines and cells, recognise
 * the number forms and add up columns; the tests then compare headers, cell forms, totals and row
 * order across the user, domain, ip and global tables. Each test generates its own tables from a
 * fixed time, so none depends on another. The header test also reads captured tables from disk,
 * found through MAILTALLY_SOURCE_DIR or else the current directory.
 */
#include "tools/stats_standin/table_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mailtally::standin {
namespace {

// Keeps empty fields, so n separators always give n + 1 fields: "a\t\tb" gives "a", "" and "b",
// and an empty text gives one empty field. The cell count of a row can therefore be compared with
// that of the header.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    fields.push_back(text.substr(start, end - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

// The lines of a table that ends with its empty line, without that line.
std::vector<std::string> tableLines(const std::string& table) {
  EXPECT_TRUE(table.ends_with("\n\n")) << table.substr(0, 200);
  return split(table.substr(0, table.size() - 2), '\n');
}

std::string realHeader(const std::string& scope) {
  const char* source = std::getenv("MAILTALLY_SOURCE_DIR");
  std::ifstream file(std::string(source ? source : ".") + "/dovecot/testdata/real-" + scope +
                     ".txt");
  // A file that cannot be opened leaves the header empty, which the caller has to check.
  std::string header;
  std::getline(file, header);
  return header;
}

// Dovecot's time columns: microseconds without padding, so "0.8944" is 8,944 of them.
std::uint64_t dovecotMicros(const std::string& cell) {
  // Both sides of the dot are read as whole numbers: "1.1" is 1 * 1,000,000 + 1 = 1,000,001
  // microseconds. Parsing the cell as a decimal fraction would give 1,100,000.
  const auto dot = cell.find('.');
  return std::stoull(cell.substr(0, dot)) * 1'000'000 + std::stoull(cell.substr(dot + 1));
}

// Column name to the sum of that column over all rows, read back the way Dovecot writes it.
std::map<std::string, std::uint64_t> columnTotals(const std::string& table, bool keyed) {
  const auto lines = tableLines(table);
  const auto header = split(lines[0], '\t');
  std::map<std::string, std::uint64_t> totals;
  for (std::size_t row = 1; row < lines.size(); ++row) {
    const auto cells = split(lines[row], '\t');
    // A keyed table starts each row with the name of its user, domain or address, which is no
    // number and would make stoull throw.
    for (std::size_t i = keyed ? 1 : 0; i < cells.size(); ++i) {
      const bool time =
          header[i] == "user_cpu" || header[i] == "sys_cpu" || header[i] == "clock_time";
      // Points in time have no meaningful sum. Leaving them out of the map lets the tests compare
      // whole maps.
      if (header[i] != "reset_timestamp" && header[i] != "last_update") {
        totals[header[i]] += time ? dovecotMicros(cells[i]) : std::stoull(cells[i]);
      }
    }
  }
  return totals;
}

bool isDigits(std::string_view text, std::size_t minimum, std::size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A decimal counter without leading zeros.
bool isCounter(std::string_view text) {
  return isDigits(text, 1, 20) && (text == "0" || text[0] != '0');
}

// Seconds, ".", microseconds without padding: "0.0", "0.8944", "12.500000".
bool isDovecotSeconds(std::string_view text) {
  // The part after the dot must pass as a counter, which rejects padding: "0.49" is accepted and
  // "0.000049" is not.
  const auto dot = text.find('.');
  return dot != text.npos && isDigits(text.substr(0, dot), 1, 20) &&
         isCounter(text.substr(dot + 1)) && text.size() - dot - 1 <= 6;
}

// A timestamp with its microseconds padded: "1797907294.061558".
bool isTimestamp(std::string_view text) {
  // Ten digits, the dot and six digits make 17 characters. The fixed width is what lets the order
  // test compare timestamps as text.
  return text.size() == 17 && text[10] == '.' && isDigits(text.substr(0, 10), 10, 10) &&
         isDigits(text.substr(11), 6, 6);
}

TEST(DovecotSeconds, PrintsMicrosecondsWithoutPadding) {
  const struct {
    std::uint64_t micros;
    std::string_view text;
  } cases[] = {
      {0, "0.0"}, {49, "0.49"}, {8'944, "0.8944"}, {1'000'001, "1.1"}, {12'500'000, "12.500000"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendDovecotSeconds(out, c.micros);
    EXPECT_EQ(out, c.text);
  }
}

TEST(GeneratedTables, HaveTheColumnsOfTheRealDovecot) {
  const GeneratedTables tables = generateTables(7, 1'797'900'000);
  const std::map<std::string, const std::string*> byScope = {{"user", &tables.user},
                                                             {"domain", &tables.domain},
                                                             {"ip", &tables.ip},
                                                             {"global", &tables.global}};
  for (const auto& [scope, table] : byScope) {
    SCOPED_TRACE(scope);
    const std::string header = realHeader(scope);
    // Without this check a missing capture would show up as a confusing header mismatch. It ends
    // the whole test, so the remaining scopes are not compared.
    ASSERT_FALSE(header.empty()) << "no captured table for " << scope;
    EXPECT_EQ(tableLines(*table)[0], header);
  }
}

TEST(GeneratedTables, RowsAreWellFormedAndInDovecotsValueForms) {
  const GeneratedTables tables = generateTables(500, 1'797'900'000);
  for (const std::string* table : {&tables.user, &tables.domain, &tables.ip, &tables.global}) {
    const auto lines = tableLines(*table);
    const auto header = split(lines[0], '\t');
    for (std::size_t row = 1; row < lines.size(); ++row) {
      const auto cells = split(lines[row], '\t');
      // Has to stop the test, because the loop below uses the index of a cell to look up its
      // header.
      ASSERT_EQ(cells.size(), header.size()) << lines[row];
      // The global table has no key column, so its first cell is checked too.
      for (std::size_t i = table == &tables.global ? 0 : 1; i < cells.size(); ++i) {
        const bool time =
            header[i] == "user_cpu" || header[i] == "sys_cpu" || header[i] == "clock_time";
        // Of the two timestamp columns only last_update carries microseconds; reset_timestamp
        // falls through to the plain counter form.
        const bool wellFormed = header[i] == "last_update" ? isTimestamp(cells[i])
                                : time                     ? isDovecotSeconds(cells[i])
                                                           : isCounter(cells[i]);
        EXPECT_TRUE(wellFormed) << header[i] << " = " << cells[i];
      }
    }
  }
  // Line counts include the header: 500 users give 501 lines, 6 lines mean five domains, and more
  // than 50 lines mean at least 50 addresses.
  EXPECT_EQ(tableLines(tables.user).size(), 501u);
  EXPECT_EQ(tableLines(tables.domain).size(), 6u);
  EXPECT_GT(tableLines(tables.ip).size(), 50u);
}

TEST(GeneratedTables, DomainIpAndGlobalAddUpTheUsers) {
  const GeneratedTables tables = generateTables(300, 1'797'900'000);
  auto users = columnTotals(tables.user, true);
  const auto domains = columnTotals(tables.domain, true);
  const auto ips = columnTotals(tables.ip, true);
  const auto global = columnTotals(tables.global, false);
  // These two guard the comparisons below, which tables full of zeros would also pass.
  EXPECT_GT(users.at("num_logins"), 300u);
  EXPECT_GT(users.at("user_cpu"), 0u);
  // The user table has no num_connected_sessions; the rest must match column for column.
  users["num_connected_sessions"] = domains.at("num_connected_sessions");
  // Map equality covers the column names as well as the sums, so a column missing from one table
  // fails here. The order of columns plays no part.
  EXPECT_EQ(domains, users);
  EXPECT_EQ(ips, users);
  EXPECT_EQ(global, users);
}

TEST(GeneratedTables, LastUpdateOrderListsTheSameRowsMostRecentFirst) {
  const GeneratedTables seen = generateTables(400, 1'797'900'000, RowOrder::firstSeen);
  const GeneratedTables updated = generateTables(400, 1'797'900'000, RowOrder::lastUpdate);
  for (const auto& [first, recent] :
       {std::pair{&seen.user, &updated.user}, std::pair{&seen.domain, &updated.domain},
        std::pair{&seen.ip, &updated.ip}}) {
    auto seenLines = tableLines(*first);
    auto recentLines = tableLines(*recent);
    ASSERT_EQ(recentLines[0], seenLines[0]);
    std::vector<std::string> lastUpdates;
    for (std::size_t row = 1; row < recentLines.size(); ++row) {
      // The third cell is last_update, behind the row's key and one other column.
      lastUpdates.push_back(split(recentLines[row], '\t')[2]);
    }
    // Timestamps of one width compare as text.
    EXPECT_TRUE(std::is_sorted(lastUpdates.rbegin(), lastUpdates.rend())) << recentLines[0];
    // Sorting both sides removes the row order but keeps duplicates, so a lost or repeated row
    // still shows. The header gets sorted in with the rows, which is why it was compared first.
    std::sort(seenLines.begin(), seenLines.end());
    std::sort(recentLines.begin(), recentLines.end());
    EXPECT_EQ(recentLines, seenLines);
  }
  // Proves that the order option has an effect; otherwise two identical tables would pass
  // everything above.
  EXPECT_NE(updated.user, seen.user);
  EXPECT_EQ(updated.global, seen.global);
}

TEST(GeneratedTables, NoUsersLookLikeAFreshServer) {
  const GeneratedTables tables = generateTables(0, 1'797'900'000);
  // With no rows even the header is left out and only the closing empty line remains. tableLines()
  // expects two newlines at the end, so these are compared directly.
  EXPECT_EQ(tables.user, "\n");
  EXPECT_EQ(tables.domain, "\n");
  EXPECT_EQ(tables.ip, "\n");
  const auto lines = tableLines(tables.global);
  ASSERT_EQ(lines.size(), 2u);
  std::string zeros = "0.000000\t0\t0\t0\t0.0\t0.0\t0.0";
  for (int i = 0; i < 21; ++i) {
    zeros += "\t0";
  }
  // The first cell is the given time less seven days: 1,797,900,000 - 604,800 = 1,797,295,200. The
  // 28 values after it are the seven spelled out above and 21 plain zeros.
  EXPECT_EQ(lines[1], "1797295200\t" + zeros);
}

}  // namespace
}  // namespace mailtally::standin
