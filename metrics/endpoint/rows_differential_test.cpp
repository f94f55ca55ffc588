// Generated tables, clean and faulty, gathered as rows and cell by cell: the two answers must be
// the same in every format, errors included.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "metrics/exposition/gathered_encoding.h"
#include "metrics/gathering/gathering.h"
#include "metrics/model/collector.h"
#include "metrics/model/sample.h"

namespace mailtally::metrics {
namespace {

// The order of its rows a block comes with: none, the right one, or a wrong one.
enum class OrderHint { none, sorted, reversed };

struct Table {
  std::vector<DescriptorPtr> columns;
  MetricKind kind = MetricKind::untyped;
  // Each row: its label pairs as given (maybe unsorted, maybe faulty) and one value per cell
  // (fewer than the columns for a cut-off row).
  std::vector<std::pair<std::vector<LabelPair>, std::vector<double>>> rows;
  // Whole rows of the same label names go out in blocks of up to this many; 0: row by row.
  std::size_t blockRows = 0;
  OrderHint orderHint = OrderHint::none;
};

// What a parser would send: whole rows of the same label names in blocks, the others one by one,
// and now and then a whole row on its own. Some blocks come with the order of their rows, right
// or wrong.
void putTable(const Table& table, std::span<const DescriptorPtr* const> columns, SampleSink& ch) {
  std::vector<std::size_t> pending;  // rows of the block to come
  const auto putBlock = [&] {
    if (pending.empty()) {
      return;
    }
    RowBlock block;
    for (const LabelPair& pair : table.rows[pending.front()].first) {
      block.labelNames.push_back(pair.name);
    }
    block.rowCapacity = pending.size() + table.blockRows % 2;  // now and then a place to spare
    block.values.resize(block.rowCapacity * columns.size());
    for (const std::size_t r : pending) {
      const auto& [pairs, values] = table.rows[r];
      for (const LabelPair& pair : pairs) {
        block.labelValues.push_back(block.text.copy(pair.value));
      }
      for (std::size_t c = 0; c < values.size(); ++c) {
        block.values[c * block.rowCapacity + block.rows] = values[c];
      }
      ++block.rows;
    }
    if (table.orderHint != OrderHint::none) {
      block.order.resize(block.rows);
      std::iota(block.order.begin(), block.order.end(), 0u);
      if (table.orderHint == OrderHint::sorted) {
        std::sort(block.order.begin(), block.order.end(), [&](std::uint32_t a, std::uint32_t b) {
          return block.labelValues[a * block.labelNames.size()] <
                 block.labelValues[b * block.labelNames.size()];
        });
      } else {
        std::reverse(block.order.begin(), block.order.end());
      }
    }
    ch.putRows(columns, table.kind, std::move(block));
    pending.clear();
  };
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& [pairs, values] = table.rows[r];
    const bool single = r % (table.blockRows + 2) == table.blockRows + 1;
    if (table.blockRows == 0 || values.size() != columns.size() || single) {
      putBlock();
      ch.putRow(columns.first(values.size()), table.kind, values, ch.keep(LabelSet(pairs)));
      continue;
    }
    const auto namesOf = [&](std::size_t row) {
      std::vector<std::string> names;
      for (const LabelPair& pair : table.rows[row].first) {
        names.push_back(pair.name);
      }
      return names;
    };
    if (pending.size() == table.blockRows ||
        (!pending.empty() && namesOf(r) != namesOf(pending.front()))) {
      putBlock();
    }
    pending.push_back(r);
  }
  putBlock();
}

// What one collector sends, in order: whole tables, and single samples between them.
struct Script {
  std::vector<Table> tables;
  std::vector<std::vector<MetricSample>> samplesAfterTable;
};

class ScriptCollector final : public MetricCollector {
 public:
  explicit ScriptCollector(const Script& script) : script_(script) {}
  void Describe(DescriptorSink&) const override {}
  void Collect(SampleSink& ch, const ScrapeContext& /*context*/) const override {
    for (std::size_t t = 0; t < script_.tables.size(); ++t) {
      const Table& table = script_.tables[t];
      std::vector<const DescriptorPtr*> kept;
      for (const auto& column : table.columns) {
        kept.push_back(&ch.keep(column));
      }
      putTable(table, ch.keep(std::move(kept)), ch);
      for (const auto& sample : script_.samplesAfterTable[t]) {
        ch.put(sample);
      }
    }
  }

 private:
  const Script& script_;
};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Script script() {
    Script script;
    const int tables = between(1, 3);
    for (int t = 0; t < tables; ++t) {
      // Now and then a table again, as a scope configured twice sends it.
      if (t > 0 && chance(15)) {
        script.tables.push_back(script.tables[static_cast<std::size_t>(between(0, t - 1))]);
      } else {
        script.tables.push_back(table());
      }
      script.samplesAfterTable.push_back(samples(script.tables.back()));
    }
    return script;
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool chance(int percent) { return between(1, 100) <= percent; }

  std::string columnName(const std::string& subsystem) {
    static const char* const kNames[] = {"a",    "b",       "c", "logins",
                                         "cmds", "x_count", "x", "bad-name"};
    const std::string name = kNames[between(0, chance(5) ? 7 : 6)];
    return name == "bad-name" ? name : subsystem + "_" + name;
  }

  std::string entity() {
    static const char* const kEntities[] = {
        "alice", "Bob", "carol",      "dave@example.org",  "",
        "é",     "zz",  "a\"b\\c\nd", "user0000000000001", "user0000000000002"};
    if (between(1, 300) == 1) {
      return "\xff";  // not UTF-8
    }
    // Mostly distinct, now and then one of a few that bring escapes and duplicates.
    return chance(85) ? "u" + std::to_string(between(0, 999)) : kEntities[between(0, 9)];
  }

  Table table() {
    Table table;
    table.kind =
        chance(85) ? MetricKind::untyped : (chance(50) ? MetricKind::gauge : MetricKind::counter);
    const std::string label = chance(95) ? "user" : "__bad";
    // A few subsystems, so that tables share family names now and then.
    const std::string subsystem = "t" + std::to_string(between(0, 3));
    const int columns = between(1, 5);
    for (int c = 0; c < columns; ++c) {
      const std::string help = chance(95) ? "h" : "other help";
      table.columns.push_back(newMetricDescriptor(columnName(subsystem), help, {label}));
    }
    const int rows = between(0, 12);
    for (int r = 0; r < rows; ++r) {
      std::vector<LabelPair> pairs{{label, entity()}};
      if (chance(1)) {
        pairs.insert(pairs.begin(), {"zone", "eu"});  // other names, unsorted
      }
      std::vector<double> values;
      for (int c = 0; c < columns; ++c) {
        values.push_back(chance(5) ? std::nan("") : between(-3, 3000) / (chance(20) ? 7.0 : 1.0));
      }
      if (chance(1)) {
        values.resize(static_cast<std::size_t>(between(0, columns - 1)));  // a faulty cell
      }
      table.rows.emplace_back(std::move(pairs), std::move(values));
    }
    table.blockRows = chance(50) ? 0 : static_cast<std::size_t>(between(1, 5));
    table.orderHint = static_cast<OrderHint>(between(0, 2));
    return table;
  }

  // Samples of other collectors' kind, some of them under a table's names.
  std::vector<MetricSample> samples(const Table& table) {
    std::vector<MetricSample> samples;
    const auto up = newMetricDescriptor("dovecot_up", "Whether scraping worked.", {"scope"});
    samples.push_back(
        newConstSample(up, MetricKind::gauge, 1, std::vector<std::string>{"user"}).value());
    if (chance(20) && !table.columns.empty()) {
      const auto& column = table.columns[static_cast<std::size_t>(
          between(0, static_cast<int>(table.columns.size()) - 1))];
      const auto descriptor =
          newMetricDescriptor(column->fqName(), chance(50) ? "h" : "x", {"user"});
      auto sample = newConstSample(descriptor, chance(50) ? MetricKind::untyped : MetricKind::gauge,
                                   1, std::vector<std::string>{entity()});
      if (sample) {
        samples.push_back(std::move(sample).value());
      }
    }
    if (chance(10)) {
      const auto summary = newMetricDescriptor("t" + std::to_string(between(0, 2)) + "_x", "h", {});
      samples.push_back(newConstSummary(summary, 3, 1.5, {{0.5, 1}}, {}).value());
    }
    return samples;
  }

  std::mt19937 random_;
};

// The gatherings start no compute threads: the collectors here convert nothing.
tasks::TaskPool inlineExecutor(0);
const ScrapeContext serial{inlineExecutor};

// The whole answer: the error's text, else the body in the format.
std::string answer(GatheredFamilies gathered, ExpositionFormat format, tasks::TaskPool& executor) {
  if (gathered.error) {
    return "error: " + gathered.error->message();
  }
  StringWriter body;
  EXPECT_TRUE(encodeGathered(gathered.families, body, format, executor, {.piecesAhead = 3}).ok());
  return body.text;
}

bool hasTableFamily(const GatheredFamilies& gathered) {
  for (const auto& family : gathered.families) {
    if (family.table()) {
      return true;
    }
  }
  return false;
}

TEST(RowsAndCells, GiveTheSameAnswerInEveryFormat) {
  const ExpositionFormat formats[] = {ExpositionFormat::text, ExpositionFormat::protoDelimited,
                                      ExpositionFormat::protoText,
                                      ExpositionFormat::protoCompactText};
  tasks::TaskPool pool(3);
  int withTables = 0;
  int withErrors = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const Script script = Generator(seed).script();
    const std::vector<std::shared_ptr<MetricCollector>> collectors{
        std::make_shared<ScriptCollector>(script)};
    withTables += hasTableFamily(gather(collectors, serial)) ? 1 : 0;
    withErrors += gather(collectors, serial).error ? 1 : 0;
    for (const ExpositionFormat format : formats) {
      const std::string expected =
          answer(gather(collectors, serial, GatheringPath::perSample), format, inlineExecutor);
      ASSERT_EQ(answer(gather(collectors, serial), format, inlineExecutor), expected)
          << "seed " << seed << ", format " << static_cast<int>(format);
      ASSERT_EQ(answer(gather(collectors, serial), format, pool), expected)
          << "seed " << seed << ", format " << static_cast<int>(format) << ", on the pool";
    }
  }
  // Both kinds of script came up often enough to mean something.
  EXPECT_GT(withTables, 100);
  EXPECT_GT(withErrors, 50);
}

// Large enough for several chunks of rows per family, in every format.
TEST(RowsAndCells, AgreeOnTablesOfManyChunks) {
  Table table;
  for (const char* name : {"dovecot_user_b", "dovecot_user_a"}) {
    table.columns.push_back(newMetricDescriptor(name, "h", {"user"}));
  }
  for (int r = 0; r < 5000; ++r) {
    // Not in name order, so that the sort shows.
    const std::string user = "user" + std::to_string((r * 7919) % 5000);
    table.rows.push_back({{{"user", user}}, {static_cast<double>(r), r / 3.0}});
  }
  table.blockRows = 512;
  const Script script{{table}, {{}}};
  const std::vector<std::shared_ptr<MetricCollector>> collectors{
      std::make_shared<ScriptCollector>(script)};
  ASSERT_TRUE(hasTableFamily(gather(collectors, serial)));
  tasks::TaskPool pool(4);
  for (const ExpositionFormat format :
       {ExpositionFormat::text, ExpositionFormat::protoDelimited, ExpositionFormat::protoText,
        ExpositionFormat::protoCompactText}) {
    const std::string expected =
        answer(gather(collectors, serial, GatheringPath::perSample), format, inlineExecutor);
    EXPECT_EQ(answer(gather(collectors, serial), format, pool), expected);
  }
}

}  // namespace
}  // namespace mailtally::metrics
