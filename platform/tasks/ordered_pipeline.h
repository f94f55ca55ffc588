#pragma once

// One step applied to a stream of inputs on a pool's workers, with the outputs taken back in the
// order the inputs came: how a scrape converts blocks of rows, formats pieces of a body and
// compresses blocks of it while the earlier ones go on.
//
//   OrderedPipeline<Block, Compressed> blocks(pool, 8, compress, [](const Compressed& c) {
//     return !c.status;
//   });
//   for (...) {
//     while (blocks.full()) send(blocks.take());
//     blocks.submit(std::move(block));
//   }
//   while (!blocks.empty()) send(blocks.take());
//
// The pipeline owns the step, the inputs not yet converted and the outputs not yet taken, so no
// task reads anything of its caller's. At most `limit` inputs are in flight (queued, running or
// converted and not yet taken): the caller takes the oldest output while full(). An output that
// the failure test marks as failed is the last one handed out: the inputs queued after it are
// dropped unconverted, the ones already running are waited for and thrown away, and later
// submissions are dropped at once. cancel() and destruction do the same for everything not yet
// taken. On the inline executor (a pool without workers) each step runs when its output is
// taken, one after another.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/tasks/task_pool.h"

namespace mailtally::tasks {

template <typename In, typename Out>
class OrderedPipeline {
 public:
  // Runs on the workers, several at once: it must not block (see task_pool.h). It may throw;
  // take() rethrows, and the pipeline stops as after a failed output.
  using Step = std::function<Out(In)>;
  // Whether an output ends the stream; runs on the worker right after the step.
  using FailureTest = std::function<bool(const Out&)>;

  // At most `mostWorkers` of the pool's workers run the step at a time (see TaskGroup).
  OrderedPipeline(TaskPool& pool, std::size_t limit, Step step, FailureTest failed = {},
                  std::size_t mostWorkers = kAnyNumberOfWorkers)
      : limit_(limit == 0 ? 1 : limit),
        step_(std::move(step)),
        failed_(std::move(failed)),
        group_(pool, mostWorkers) {}
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;
  // Cancels, and waits for the steps still running: they read the step this owns.
  ~OrderedPipeline() {
    cancel();
    group_.wait();
  }

  std::size_t limit() const { return limit_; }
  // Inputs in flight: submitted, not dropped, their outputs not yet taken.
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool full() const { return entries_.size() >= limit_; }
  // Whether the pipeline has stopped (a failed output, a step that threw, or cancel()).
  bool stopped() const { return stopFrom_.load(std::memory_order_acquire) != kNever; }
  // Whether the oldest output is there, so that take() would not wait; false when empty.
  bool nextReady() const { return !entries_.empty() && entries_.front().result.ready(); }

  // Queues the input; once stopped, drops it instead. The caller keeps to the limit.
  void submit(In input) {
    const std::uint64_t index = submitted_++;
    if (index >= stopFrom_.load(std::memory_order_acquire)) {
      return;
    }
    entries_.push_back(Entry{index, group_.submit(task(index, std::move(input)))});
  }
  // The same for several inputs, in order, with one round of wake-ups for all of them.
  void submitEach(std::vector<In> inputs) {
    std::vector<Task> tasks;
    std::vector<std::uint64_t> indices;
    tasks.reserve(inputs.size());
    for (In& input : inputs) {
      const std::uint64_t index = submitted_++;
      if (index >= stopFrom_.load(std::memory_order_acquire)) {
        break;
      }
      indices.push_back(index);
      tasks.push_back(task(index, std::move(input)));
    }
    auto results = group_.submitEach(std::move(tasks));
    for (std::size_t i = 0; i < results.size(); ++i) {
      entries_.push_back(Entry{indices[i], std::move(results[i])});
    }
  }

  // Waits for the oldest output (running its step here if no worker has started it) and hands
  // it over. Not when empty(). After a failed output the pipeline is empty.
  Out take() {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    std::optional<Out> out;
    try {
      out = entry.result.get();
    } catch (...) {
      cancel();
      throw;
    }
    if (entry.index + 1 >= stopFrom_.load(std::memory_order_acquire)) {
      discardRest();
    }
    if (!out) {
      throw TaskCancelled();  // not reached: only outputs after a stop are empty
    }
    return std::move(*out);
  }

  // Drops every input not yet converted and every output not yet taken; what is running
  // finishes in the background and is thrown away. Later submissions are dropped.
  void cancel() {
    stopFrom(0);
    discardRest();
  }

 private:
  static constexpr std::uint64_t kNever = UINT64_MAX;

  struct Task {
    OrderedPipeline* pipeline;
    std::uint64_t index;
    std::optional<In> input;
    std::optional<Out> operator()() { return pipeline->run(index, std::move(*input)); }
  };
  struct Entry {
    std::uint64_t index;
    TaskResult<std::optional<Out>> result;
  };

  Task task(std::uint64_t index, In input) {
    return Task{this, index, std::optional<In>(std::move(input))};
  }

  // On a worker. A task whose place is after a failure is not converted: its output would be
  // thrown away.
  std::optional<Out> run(std::uint64_t index, In input) {
    if (index >= stopFrom_.load(std::memory_order_acquire)) {
      return std::nullopt;
    }
    try {
      Out out = step_(std::move(input));
      if (failed_ && failed_(out)) {
        stopFrom(index + 1);
      }
      return out;
    } catch (...) {
      stopFrom(index + 1);
      throw;
    }
  }

  // Nothing from `index` on is converted any more; may run on any thread. The queue is in
  // submission order, so every task before the first failed one has started already.
  void stopFrom(std::uint64_t index) {
    std::uint64_t current = stopFrom_.load(std::memory_order_acquire);
    while (index < current &&
           !stopFrom_.compare_exchange_weak(current, index, std::memory_order_acq_rel)) {
    }
    group_.dropQueued();
  }

  // Leaves the outputs after the stop untaken; the group still waits for the running ones.
  void discardRest() { entries_.clear(); }

  const std::size_t limit_;
  const Step step_;
  const FailureTest failed_;
  // The first input that is not converted; kNever while nothing has stopped.
  std::atomic<std::uint64_t> stopFrom_{kNever};
  std::uint64_t submitted_ = 0;
  std::deque<Entry> entries_;
  TaskGroup group_;
};

}  // namespace mailtally::tasks
