/*
 * Runs real producer threads against a small queue and checks that nothing is lost or reordered
 * per producer, and that the queue ends when its sinks are gone.
 */
#include "metrics/sample_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace mailtally::metrics {
namespace {

MetricSample sampleWithValue(const DescriptorPtr& descriptor, double value) {
  return newConstSample(descriptor, MetricKind::untyped, value, std::vector<std::string>{}).value();
}

TEST(SampleQueue, DeliversEverySampleOfEachProducerInOrder) {
  const auto descriptor = newMetricDescriptor("m", "h", {});
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 50000;
  // A tiny queue and odd batch size make producers wait and flush partial batches.
  SampleQueue queue(2);
  // Built before any thread starts, so all four are registered before the first pop.
  std::vector<std::unique_ptr<BatchingSampleSink>> sinks;
  for (int p = 0; p < kProducers; ++p) {
    sinks.push_back(std::make_unique<BatchingSampleSink>(queue, 7));
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // The thread owns its sink, whose destruction sends the last partial batch: 50000 is 7142
    // batches of 7 and 6 left over.
    producers.emplace_back([&, p, sink = std::move(sinks[static_cast<std::size_t>(p)])] {
      for (int i = 0; i < kPerProducer; ++i) {
        sink->put(sampleWithValue(descriptor, p * 1e6 + i));
      }
    });
  }
  std::vector<double> next(kProducers, 0);
  std::size_t received = 0;
  SampleQueue::Batch batch;
  while (queue.pop(batch)) {
    for (const auto& sample : batch) {
      // The value carries both numbers: 2000005 is item 5 of producer 2.
      const int producer = static_cast<int>(sample.value() / 1e6);
      EXPECT_EQ(sample.value() - producer * 1e6, next[static_cast<std::size_t>(producer)]++);
      ++received;
    }
  }
  for (auto& producer : producers) {
    producer.join();
  }
  EXPECT_EQ(received, static_cast<std::size_t>(kProducers * kPerProducer));
}

TEST(SampleQueue, EndsAtOnceWhenProducersSendNothing) {
  SampleQueue queue;
  { BatchingSampleSink sink(queue); }
  SampleQueue::Batch batch;
  EXPECT_FALSE(queue.pop(batch));
}

}  // namespace
}  // namespace mailtally::metrics
