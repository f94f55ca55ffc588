#include "metrics/gathering/gathering.h"

#include <exception>

#include "metrics/gathering/gathering_processor.h"
#include "metrics/gathering/sample_queue.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {
namespace {

// Batches in flight between the collectors and the processing thread, for all collectors
// together: enough to keep both sides busy, few enough that they and the recycled ones hold no
// more than a couple of megabytes.
constexpr std::size_t kQueueCapacityInBatches = 16;

// The task edge: whatever a collector throws ends here as an error of the gathering. Closing the
// sink flushes what it still holds and signs the collector off, also after a throw.
void runCollector(const MetricCollector& collector, BatchingSampleSink& sink,
                  const ScrapeContext& scrape, std::optional<Error>& failure) {
  try {
    collector.Collect(sink, scrape);
  } catch (const std::exception& e) {
    failure = Error(std::string("collector failed while collecting: ") + e.what());
  } catch (...) {
    failure = Error("collector failed while collecting");
  }
  sink.close();
}

// On every way out of the processing loop: signs off the sinks of collectors that never started,
// then takes and drops whatever the running ones still send, so that none stays blocked on a
// full queue and every task can be joined.
class DrainOnExit {
 public:
  DrainOnExit(SampleQueue& queue, std::vector<BatchingSampleSink*>& unstarted)
      : queue_(queue), unstarted_(unstarted) {}
  DrainOnExit(const DrainOnExit&) = delete;
  DrainOnExit& operator=(const DrainOnExit&) = delete;
  ~DrainOnExit() {
    for (BatchingSampleSink* sink : unstarted_) {
      if (sink != nullptr) {
        sink->close();
      }
    }
    SampleQueue::Batch batch;
    while (queue_.pop(batch)) {
    }
  }

 private:
  SampleQueue& queue_;
  std::vector<BatchingSampleSink*>& unstarted_;
};

using Sinks = std::vector<std::unique_ptr<BatchingSampleSink>>;

// Runs the collectors and feeds their samples to the processor until every one has returned.
// The queue goes when this returns, with the batches it recycles, before the result is built.
// The sinks are the caller's: samples may borrow what they keep until the result is built.
void collectAll(std::span<const std::shared_ptr<MetricCollector>> collectors,
                const ScrapeContext& scrape, GatheringProcessor& processor,
                std::vector<std::optional<Error>>& failures, Sinks& sinks) {
  SampleQueue queue(kQueueCapacityInBatches);
  // Every sink exists before the first task starts: the queue then cannot run out of producers
  // while a collector is still to come.
  std::vector<BatchingSampleSink*> unstarted;
  sinks.reserve(collectors.size());
  for (std::size_t i = 0; i < collectors.size(); ++i) {
    unstarted.push_back(sinks.emplace_back(std::make_unique<BatchingSampleSink>(queue)).get());
  }
  // Collectors may wait on sockets for seconds, so each runs as a blocking task: on a thread of
  // its own, reused from scrape to scrape. Waited for after the drain below has let them finish.
  tasks::TaskGroup running(scrape.executor);
  DrainOnExit drain(queue, unstarted);
  for (std::size_t i = 0; i < collectors.size(); ++i) {
    const Status started = running.startBlocking(
        [&collector = *collectors[i], &sink = *sinks[i], &scrape, &failure = failures[i]] {
          runCollector(collector, sink, scrape, failure);
        });
    if (!started) {
      failures[i] = Error("cannot start collecting: " + started.error().message());
      sinks[i]->close();
    }
    unstarted[i] = nullptr;
  }
  try {
    SampleQueue::Batch batch;
    while (queue.pop(batch)) {
      processor.processBatch(batch);
    }
  } catch (const std::exception& e) {
    processor.addError(Error(std::string("gathering failed: ") + e.what()));
  }
}

}  // namespace

GatheredFamilies gather(std::span<const std::shared_ptr<MetricCollector>> collectors,
                        const ScrapeContext& scrape, GatheringPath path) {
  Sinks sinks;  // declared first, so that they go last
  GatheringProcessor processor(path, scrape.reuse);
  std::vector<std::optional<Error>> failures(collectors.size());
  collectAll(collectors, scrape, processor, failures, sinks);
  for (auto& failure : failures) {
    if (failure) {
      processor.addError(*std::move(failure));
    }
  }
  GatheredFamilies gathered = std::move(processor).finish();
  gathered.leftovers = std::make_shared<const Sinks>(std::move(sinks));
  return gathered;
}

GatheringResult gatherFrom(std::span<const std::shared_ptr<MetricCollector>> collectors,
                           const ScrapeContext& scrape, GatheringPath path) {
  GatheredFamilies gathered = gather(collectors, scrape, path);
  return GatheringResult{toRecords(std::move(gathered.families)), std::move(gathered.error)};
}

}  // namespace mailtally::metrics
