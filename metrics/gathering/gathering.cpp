#include "metrics/gathering/gathering.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metrics/gathering/combined_error.h"
#include "metrics/gathering/gathering_processor.h"
#include "metrics/gathering/sample_queue.h"
#include "metrics/gathering/tuning.h"
#include "platform/tasks/task_pool.h"

namespace mailtally::metrics {
namespace {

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

using Sinks = std::vector<std::unique_ptr<BatchingSampleSink>>;

// One gathering. It owns everything its collectors' tasks read: a copy of the scrape's context,
// a share of each collector, the queue, a sink each and a place for each one's failure; a task
// captures only the gathering and its collector's number. Its processor lives inside run(), so
// what the sinks keep for borrowed samples is there for as long as it is read. Stopping (the
// destructor stops too) signs off the collectors not yet started, which then never start, takes
// and drops whatever the running ones still send, so that none stays blocked on a full queue,
// and waits for every task: nothing the gathering owns goes while a task may still read it.
class Gathering {
 public:
  Gathering(std::span<const std::shared_ptr<MetricCollector>> collectors,
            const ScrapeContext& scrape)
      : scrape_(scrape),
        collectors_(collectors.begin(), collectors.end()),
        queue_(tuning::kQueueCapacityInBatches),
        sinks_(std::make_shared<Sinks>()),
        failures_(collectors.size()),
        running_(scrape.executor) {
    // Every sink exists before the first task starts: the queue then cannot run out of
    // producers while a collector is still to come.
    sinks_->reserve(collectors_.size());
    for (std::size_t i = 0; i < collectors_.size(); ++i) {
      sinks_->push_back(std::make_unique<BatchingSampleSink>(queue_));
    }
  }
  Gathering(const Gathering&) = delete;
  Gathering& operator=(const Gathering&) = delete;
  ~Gathering() { stop(); }

  GatheredFamilies run(GatheringPath path) {
    GatheringProcessor processor(path, scrape_.reuse);
    start();
    std::optional<Error> broken = process(processor);
    stop();
    GatheredFamilies gathered;
    if (broken) {
      // Only why, with what the collectors reported: no families from a half-processed batch.
      std::vector<Error> errors{*std::move(broken)};
      for (std::optional<Error>& failure : failures_) {
        if (failure) {
          errors.push_back(*std::move(failure));
        }
      }
      gathered.error = CombinedError::fromList(std::move(errors));
    } else {
      for (std::optional<Error>& failure : failures_) {
        if (failure) {
          processor.addError(*std::move(failure));
        }
      }
      gathered = std::move(processor).finish();
    }
    // Freeing what the sinks kept takes a while, better spent after the answer than before it.
    gathered.leftovers = sinks_;
    return gathered;
  }

 private:
  // Collectors may wait on sockets for seconds, so each runs as a blocking task: on a thread of
  // its own, reused from scrape to scrape.
  void start() {
    for (; unstarted_ < collectors_.size(); ++unstarted_) {
      const std::size_t i = unstarted_;
      const Status started = running_.startBlocking(
          [this, i] { runCollector(*collectors_[i], *(*sinks_)[i], scrape_, failures_[i]); });
      if (!started) {
        failures_[i] = Error("cannot start collecting: " + started.error().message());
        (*sinks_)[i]->close();
      }
    }
  }

  // Feeds every batch to the processor until each collector has returned. Returns why
  // processing stopped part-way, if it did: the processor then holds part of a batch and cannot
  // give a result.
  std::optional<Error> process(GatheringProcessor& processor) {
    try {
      SampleQueue::Batch batch;
      while (queue_.pop(batch)) {
        processor.processBatch(batch);
      }
    } catch (const std::exception& e) {
      return Error(std::string("gathering failed: ") + e.what());
    }
    return std::nullopt;
  }

  void stop() {
    for (; unstarted_ < collectors_.size(); ++unstarted_) {
      (*sinks_)[unstarted_]->close();
    }
    SampleQueue::Batch batch;
    while (queue_.pop(batch)) {
    }
    running_.wait();
  }

  const ScrapeContext scrape_;
  const std::vector<std::shared_ptr<MetricCollector>> collectors_;
  SampleQueue queue_;
  // Shared with the result; every one is closed once the run has stopped, and uses the queue no
  // more.
  const std::shared_ptr<Sinks> sinks_;
  std::vector<std::optional<Error>> failures_;
  std::size_t unstarted_ = 0;  // the first collector not started; later ones have not been
  tasks::TaskGroup running_;
};

}  // namespace

GatheredFamilies gather(std::span<const std::shared_ptr<MetricCollector>> collectors,
                        const ScrapeContext& scrape, GatheringPath path) {
  return Gathering(collectors, scrape).run(path);
}

GatheringResult gatherFrom(std::span<const std::shared_ptr<MetricCollector>> collectors,
                           const ScrapeContext& scrape, GatheringPath path) {
  GatheredFamilies gathered = gather(collectors, scrape, path);
  return GatheringResult{toRecords(std::move(gathered.families)), std::move(gathered.error)};
}

}  // namespace mailtally::metrics
