#include "metrics/gathering/sample_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace mailtally::metrics {
namespace {

MetricSample sampleWithValue(const DescriptorPtr& descriptor, double value) {
  return newConstSample(descriptor, MetricKind::untyped, value, std::vector<std::string>{}).value();
}

// Producers put single samples, rows of three cells and blocks of two such rows by turns, so that
// they share batches and rows and blocks end batches; every cell must still arrive in the order
// it was put.
TEST(SampleQueue, DeliversEverySampleAndRowCellOfEachProducerInOrder) {
  const auto descriptor = newMetricDescriptor("m", "h", {});
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 50000;
  // A tiny queue and odd batch size make producers wait and flush partial batches.
  SampleQueue queue(2);
  // Built before any thread starts, so every producer is counted before the first pop, which could
  // otherwise take the empty queue for a finished one. The sinks also own the kept descriptors,
  // columns and labels that rows refer to, so they stay until the consumer is through.
  std::vector<std::unique_ptr<BatchingSampleSink>> sinks;
  for (int p = 0; p < kProducers; ++p) {
    sinks.push_back(std::make_unique<BatchingSampleSink>(queue, 7));
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // `p` is captured by value because the loop changes it while the threads run.
    producers.emplace_back([&, p, sink = sinks[static_cast<std::size_t>(p)].get()] {
      const DescriptorPtr* kept = &sink->keep(descriptor);
      const auto columns = sink->keep(std::vector<const DescriptorPtr*>(3, kept));
      const LabelSet& labels = sink->keep(LabelSet());
      for (int i = 0, turn = 0; i < kPerProducer; ++turn) {
        // Producer 2's value number 7 is 2000007; this can be decoded because kPerProducer stays
        // below 1e6.
        const double first = p * 1e6 + i;
        // Three turns put 1 + 3 + 6 = 10 values. When fewer than six are left, single samples fill
        // up to exactly kPerProducer.
        if (turn % 3 == 0 || i + 6 > kPerProducer) {
          sink->put(sampleWithValue(descriptor, first));
          ++i;
        } else if (turn % 3 == 1) {
          const double values[] = {first, first + 1, first + 2};
          sink->putRow(columns, MetricKind::untyped, values, labels);
          i += 3;
        } else {
          RowBlock block;
          block.rows = 2;
          block.rowCapacity = 2;
          // Column by column, two rows each: the first row reads first, first + 1, first + 2 and
          // the second goes on from first + 3.
          block.values = {first, first + 3, first + 1, first + 4, first + 2, first + 5};
          sink->putRows(columns, MetricKind::untyped, std::move(block));
          i += 6;
        }
      }
      sink->close();
    });
  }
  std::vector<double> next(kProducers, 0);
  std::size_t received = 0;
  const auto take = [&](double value) {
    const int producer = static_cast<int>(value / 1e6);
    // For 2000007 the producer is 2 and the rest, 7, must be the next number expected from it.
    EXPECT_EQ(value - producer * 1e6, next[static_cast<std::size_t>(producer)]++);
    ++received;
  };
  SampleQueue::Batch batch;
  while (queue.pop(batch)) {
    batch.forEach([&](const MetricSample& sample) { take(sample.value()); },
                  [&](const RowOfCells& row, std::span<const double> values) {
                    EXPECT_EQ(row.columns.size(), 3u);
                    for (const double value : values) {
                      take(value);
                    }
                  },
                  [&](const RowOfCells& row, RowBlock& block) {
                    EXPECT_EQ(row.columns.size(), 3u);
                    EXPECT_EQ(block.values.size(), 2 * 3u);
                    std::vector<double> values;
                    for (std::size_t r = 0; r < block.rows; ++r) {
                      block.copyRow(r, values);
                      for (const double value : values) {
                        take(value);
                      }
                    }
                  });
  }
  // Joining only after the pop loop matters: with room for two batches, producers would block in
  // push if nobody took them.
  for (auto& producer : producers) {
    producer.join();
  }
  EXPECT_EQ(received, static_cast<std::size_t>(kProducers * kPerProducer));
}

// The sink signs on and off before pop is called, and its empty batch is never queued, so pop
// finds the end without waiting.
TEST(SampleQueue, EndsAtOnceWhenProducersSendNothing) {
  SampleQueue queue;
  { BatchingSampleSink sink(queue); }
  SampleQueue::Batch batch;
  EXPECT_FALSE(queue.pop(batch));
}

// The order a sink prepares for a block is the byte order of the rows' label values, first
// label first; bytes above 0x7f sort after ASCII, as the gathering compares them.
TEST(SampleQueue, TheSinkPreparesABlocksRowsInLabelOrder) {
  SampleQueue queue;
  BatchingSampleSink sink(queue);
  const auto blockOf = [](std::vector<std::string> names,
                          std::vector<std::vector<std::string_view>> rows) {
    RowBlock block;
    block.labelNames = std::move(names);
    for (const auto& row : rows) {
      for (const std::string_view value : row) {
        block.labelValues.push_back(block.text.copy(value));
      }
    }
    block.rows = rows.size();
    return block;
  };
  RowBlock one = blockOf({"user"}, {{"b"}, {"\xc3\xa9"}, {"a"}, {"ab"}, {""}});
  sink.prepareRows(one);
  EXPECT_EQ(one.order, (std::vector<std::uint32_t>{4, 2, 3, 0, 1}));
  // Values alike in their first 16 bytes, where the sort's numeric keys end, and a zero byte
  // where a shorter value ends.
  RowBlock tied = blockOf({"user"}, {{"sixteen-bytes-abc"},
                                     {"sixteen-bytes-ab"},
                                     {"sixteen-bytes-aa-z"},
                                     {std::string_view("ab\0", 3)},
                                     {"ab"}});
  sink.prepareRows(tied);
  EXPECT_EQ(tied.order, (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
  RowBlock two = blockOf({"a", "b"}, {{"x", "2"}, {"x", "10"}, {"w", "9"}});
  sink.prepareRows(two);
  EXPECT_EQ(two.order, (std::vector<std::uint32_t>{2, 1, 0}));
  sink.close();
}

}  // namespace
}  // namespace mailtally::metrics
