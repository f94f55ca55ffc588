#include "metrics/exposition/table_encoding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "metrics/exposition/gathered_encoding.h"

namespace mailtally::metrics {
namespace {

// Rows whose label values need every kind of escape, listed in reverse of their arrival.
std::shared_ptr<const TableRows> rows(std::size_t count) {
  const std::vector<std::string> values = {"plain", "q\"b\\n\nx\ttab\rret", "\xc3\xa9", "", "\x01"};
  auto rows = std::make_shared<TableRows>();
  rows->labelNames = {"domain", "user"};
  rows->columns.resize(3);
  rows->rows = count;
  for (std::size_t row = 0; row < count; ++row) {
    rows->labelValues.push_back(rows->text.copy(values[row % values.size()]));
    rows->labelValues.push_back(rows->text.copy("user" + std::to_string(row)));
    rows->columns[0].push_back(static_cast<double>(row));
    rows->columns[1].push_back(row / 7.0);
    rows->columns[2].push_back(row % 3 == 0 ? -0.0 : 1e21 * static_cast<double>(row));
    rows->order.push_back(static_cast<std::uint32_t>(count - 1 - row));
  }
  return rows;
}

std::vector<GatheredFamily> tableFamilies(const std::shared_ptr<const TableRows>& table) {
  const struct {
    const char* name;
    MetricType type;
    ValueKind kind;
  } columns[] = {{"t_gauge", MetricType::GAUGE, ValueKind::gauge},
                 {"t_total", MetricType::COUNTER, ValueKind::counter},
                 {"t_untyped", MetricType::UNTYPED, ValueKind::untyped}};
  std::vector<GatheredFamily> families;
  for (std::size_t column = 0; column < std::size(columns); ++column) {
    TableFamily family;
    family.name = columns[column].name;
    family.help = column == 0 ? "" : "help \\ and\nnewline";
    family.type = columns[column].type;
    family.valueKind = columns[column].kind;
    family.rows = table;
    family.column = column;
    families.emplace_back(std::move(family));
  }
  return families;
}

// Formats each piece in turn, on the thread that writes.
tasks::TaskPool inlineExecutor(0);

std::string encode(std::vector<GatheredFamily> families, ExpositionFormat format,
                   tasks::TaskPool& executor, MemoryReuse* reuse = nullptr) {
  StringWriter body;
  EXPECT_TRUE(encodeGathered(families, body, format, executor, {3, reuse}).ok());
  return body.text;
}

// A table's rows are rendered once for all of its families and cut into chunks; the bytes are
// those of the same families as records, one Metric per row. Also where the chunks' storage is
// that of the responses before, of other sizes and formats.
TEST(TableEncoding, WritesTheBytesOfTheSameFamiliesAsRecords) {
  tasks::TaskPool pool(3);
  MemoryReuse reuse;
  for (const std::size_t count :
       {std::size_t{1}, std::size_t{7}, 2 * RenderedTable::kRowsPerChunk + 5}) {
    const auto table = rows(count);
    for (const ExpositionFormat format :
         {ExpositionFormat::text, ExpositionFormat::protoDelimited, ExpositionFormat::protoText,
          ExpositionFormat::protoCompactText}) {
      SCOPED_TRACE(std::string(expositionFormatString(format)) + ", rows " + std::to_string(count));
      std::vector<GatheredFamily> records;
      for (GatheredFamily& family : tableFamilies(table)) {
        records.emplace_back(std::move(family).takeRecords());
      }
      const std::string expected = encode(std::move(records), format, inlineExecutor);
      EXPECT_EQ(encode(tableFamilies(table), format, inlineExecutor), expected);
      EXPECT_EQ(encode(tableFamilies(table), format, pool), expected);
      EXPECT_EQ(encode(tableFamilies(table), format, pool, &reuse), expected);
    }
  }
  EXPECT_GT(reuse.size(), 0u);
}

}  // namespace
}  // namespace mailtally::metrics
