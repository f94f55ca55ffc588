#include "platform/tasks/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mailtally::tasks {
namespace {

// Steps that take longer the earlier they come, so that workers finish them out of order.
TEST(OrderedPipelineTest, OutputsComeInSubmissionOrderAndNoMoreThanTheLimitIsInFlight) {
  TaskPool pool(4);
  std::atomic<int> converted{0};
  std::atomic<int> taken{0};
  std::atomic<int> mostAhead{0};
  OrderedPipeline<int, std::string> pipeline(pool, 3, [&](int i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
    const int ahead = ++converted - taken;
    int seen = mostAhead.load();
    while (ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead)) {
    }
    return std::to_string(i);
  });
  std::vector<std::string> outputs;
  for (int i = 0; i < 40; ++i) {
    while (pipeline.full()) {
      outputs.push_back(pipeline.take());
      ++taken;
    }
    pipeline.submit(i);
  }
  while (!pipeline.empty()) {
    outputs.push_back(pipeline.take());
    ++taken;
  }
  ASSERT_EQ(outputs.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(outputs[i], std::to_string(i));
  }
  EXPECT_LE(mostAhead.load(), 3);
}

// The inputs are owned: a move-only one reaches the step, and what is never converted is
// destroyed by the pipeline.
TEST(OrderedPipelineTest, OnTheInlineExecutorEachStepRunsHereWhenItsOutputIsTaken) {
  TaskPool inlineExecutor(0);
  std::vector<int> ran;
  auto pipeline = std::make_unique<OrderedPipeline<std::unique_ptr<int>, int>>(
      inlineExecutor, 4, [&](std::unique_ptr<int> input) {
        ran.push_back(*input);
        return *input * 10;
      });
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  OrderedPipeline<int, int> onCaller(inlineExecutor, 1, [&](int i) {
    ranOn = std::this_thread::get_id();
    return i;
  });
  onCaller.submit(1);
  EXPECT_EQ(onCaller.take(), 1);
  EXPECT_EQ(ranOn, caller);

  for (int i = 1; i <= 3; ++i) {
    pipeline->submit(std::make_unique<int>(i));
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(pipeline->nextReady());
  EXPECT_EQ(pipeline->take(), 10);
  EXPECT_EQ(ran, std::vector<int>{1});
  pipeline.reset();  // the two left are dropped, not converted
  EXPECT_EQ(ran, std::vector<int>{1});
}

struct Converted {
  int value = 0;
  bool failed = false;
};

// A failed output is the last handed out; what was queued behind it is never converted, also
// what is submitted later. The steps behind the failed one that have started by then wait for
// the stop, so that no thread goes on to another step before it.
TEST(OrderedPipelineTest, AFailedOutputStopsTheQueuedWork) {
  for (const std::size_t workers : {0u, 1u, 3u}) {
    SCOPED_TRACE(workers);
    TaskPool pool(workers);
    std::atomic<int> steps{0};
    const OrderedPipeline<int, Converted>* stopping = nullptr;
    OrderedPipeline<int, Converted> pipeline(
        pool, 64,
        [&](int i) {
          ++steps;
          while (i > 5 && !stopping->stopped()) {
            std::this_thread::yield();
          }
          return Converted{i, i == 5};
        },
        [](const Converted& c) { return c.failed; });
    stopping = &pipeline;
    for (int i = 0; i < 50; ++i) {
      pipeline.submit(i);
    }
    std::vector<int> taken;
    while (!pipeline.empty()) {
      const Converted c = pipeline.take();
      taken.push_back(c.value);
      if (c.failed) {
        EXPECT_TRUE(pipeline.empty());
      }
    }
    EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(pipeline.stopped());
    pipeline.submit(99);
    EXPECT_TRUE(pipeline.empty());
    // Besides the six, only what the other threads (the workers and this one) had started.
    EXPECT_LE(steps.load(), 6 + static_cast<int>(workers));
  }
}

TEST(OrderedPipelineTest, AThrowingStepRethrowsFromTakeAndStopsTheRest) {
  TaskPool pool(2);
  std::atomic<int> steps{0};
  const OrderedPipeline<int, int>* stopping = nullptr;
  OrderedPipeline<int, int> pipeline(pool, 16, [&](int i) {
    ++steps;
    if (i == 2) {
      throw std::runtime_error("broken block");
    }
    while (i > 2 && !stopping->stopped()) {
      std::this_thread::yield();
    }
    return i;
  });
  stopping = &pipeline;
  for (int i = 0; i < 16; ++i) {
    pipeline.submit(i);
  }
  EXPECT_EQ(pipeline.take(), 0);
  EXPECT_EQ(pipeline.take(), 1);
  EXPECT_THROW((void)pipeline.take(), std::runtime_error);
  EXPECT_TRUE(pipeline.empty());
  EXPECT_LE(steps.load(), 3 + 2);
}

// Cancelling while the workers are held: the queued inputs go unconverted, the running ones
// finish, and the destructor waits for them.
TEST(OrderedPipelineTest, CancelDropsQueuedWorkAndLetsTheRunningFinish) {
  TaskPool pool(2);
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  {
    OrderedPipeline<int, int> pipeline(pool, 10, [&](int i) {
      ++started;
      while (!release) {
        std::this_thread::yield();
      }
      ++finished;
      return i;
    });
    for (int i = 0; i < 10; ++i) {
      pipeline.submit(i);
    }
    while (started < 2) {
      std::this_thread::yield();
    }
    pipeline.cancel();
    EXPECT_TRUE(pipeline.empty());
    EXPECT_TRUE(pipeline.stopped());
    release = true;
  }
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(finished.load(), 2);
}

}  // namespace
}  // namespace mailtally::tasks
