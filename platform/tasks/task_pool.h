#pragma once

// The threads every scrape shares, for two kinds of work:
//  - compute tasks (formatting, compressing) queue for a fixed set of workers sized to the cores,
//    so that overlapping scrapes share the cores instead of each starting threads of its own;
//  - blocking tasks (a collector waiting on a socket) start at once on a reused thread of their
//    own, since one may wait for seconds and must never wait for a slot another scrape holds.
// A TaskGroup holds one caller's tasks and waits for those only. The workers take the groups'
// tasks in turn, so one large scrape does not hold up the others. A group may let only a few
// workers at a time run its tasks: work that a few cores keep up with (formatting ahead of one
// socket's send) then keeps those few busy instead of waking every core for a piece each. The
// program makes one pool and hands it down to whatever queues work; a pool without compute workers
// is the inline executor: every task then runs on the thread that waits for it, in the order of
// submission, which makes a scrape serial.
//
//   tasks::TaskGroup group(pool);
//   auto block = group.submit([&] { return compress(input); });
//   ...
//   std::string bytes = block.get();             // waits, or runs it here if not yet started
//
// No deadlock, however many groups wait at once: a compute task never blocks (no I/O, no lock
// held for long, no waiting but on tasks of a group of its own), and a thread that waits for a
// task not yet started runs it itself, so every wait ends even with all workers busy elsewhere.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/tasks/thread_cache.h"
#include "platform/tasks/tuning.h"

namespace mailtally::tasks {

class TaskGroup;
class TaskPool;

// What TaskResult::get throws for a task dropped before it started.
class TaskCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "task cancelled before it started"; }
};

namespace detail {

// One submitted compute task; its state fields are guarded by the pool's mutex.
struct TaskNode {
  TaskNode() = default;
  TaskNode(const TaskNode&) = delete;
  TaskNode& operator=(const TaskNode&) = delete;
  virtual ~TaskNode() = default;
  // Runs the task once, keeps its result or exception, and destroys what it captured.
  virtual void execute() noexcept = 0;
  // Instead of running: destroys what the task captured, and leaves TaskCancelled to rethrow.
  virtual void discard() noexcept = 0;

  TaskPool* pool = nullptr;
  TaskGroup* group = nullptr;  // valid while not done: a group outlives its unfinished tasks
  bool started = false;
  // Set under the pool's lock; read without it by whoever asks whether the task is ready.
  std::atomic<bool> done{false};
  std::exception_ptr exception;
};

template <typename T>
struct ResultNode : TaskNode {
  std::optional<T> value;
};

template <>
struct ResultNode<void> : TaskNode {};

template <typename T, typename F>
struct CallableNode final : ResultNode<T> {
  explicit CallableNode(F f) : callable(std::move(f)) {}
  void execute() noexcept override {
    try {
      if constexpr (std::is_void_v<T>) {
        (*callable)();
      } else {
        this->value.emplace((*callable)());
      }
    } catch (...) {
      this->exception = std::current_exception();
    }
    callable.reset();
  }
  void discard() noexcept override {
    callable.reset();
    this->exception = std::make_exception_ptr(TaskCancelled());
  }
  std::optional<F> callable;
};

}  // namespace detail

class TaskPool {
 public:
  // Starts computeThreads workers (fewer if the system refuses some: waiting threads then run
  // the tasks themselves); 0 makes the inline executor. Blocking threads beyond keptIdleBlocking
  // end after blockingIdleLifetime without work.
  explicit TaskPool(std::size_t computeThreads,
                    std::chrono::milliseconds blockingIdleLifetime = kBlockingIdleLifetime,
                    std::size_t keptIdleBlocking = kKeptIdleBlockingThreads);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Every group must be gone by then. Joins the workers.
  ~TaskPool();

  // One compute worker per core the process may run on, and at least a few (see tuning.h).
  static std::size_t threadsForThisMachine();

  std::size_t computeThreadCount() const { return workers_.size(); }
  std::size_t blockingThreadCount() const { return blocking_.threadCount(); }
  std::size_t idleBlockingThreadCount() const { return blocking_.idleThreadCount(); }

 private:
  friend class TaskGroup;

  // A worker's own wake-up, so that the one woken is the one chosen.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };
  // At most this many workers are woken by one call: on a larger machine the woken take the
  // other tasks in turn, as do the threads that wait for them.
  static constexpr std::size_t kMostWokenAtOnce = 64;
  struct Woken {
    std::array<Sleeper*, kMostWokenAtOnce> sleepers{};
    std::size_t count = 0;
  };

  void work(Sleeper& me);
  // Takes the next task of the next group in turn that is below its worker limit; null when
  // there is none.
  std::shared_ptr<detail::TaskNode> takeNext();
  // Whether takeNext would find a task.
  bool hasTakeableTask() const;
  // Under the lock: marks this many sleeping workers woken, the last to fall asleep first, whose
  // caches still hold what they last worked on.
  Woken chooseWorkersToWake(std::size_t count);
  // Without the lock: wakes the chosen.
  static void wake(const Woken& woken);

  std::mutex mutex_;
  std::deque<TaskGroup*> groupsWithWork_;
  std::unique_ptr<Sleeper[]> sleepers_;
  // The sleeping workers, the last to fall asleep last.
  std::vector<Sleeper*> asleep_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  ThreadCache blocking_;
};

// The result of one compute task, by value. Taken once.
template <typename T>
class TaskResult {
 public:
  TaskResult() = default;
  bool valid() const { return node_ != nullptr; }
  // Whether the task has finished; never waits.
  bool ready() const;
  // Waits for the task, running it on this thread if no worker has started it, and returns its
  // value or rethrows what it threw.
  T get();

 private:
  friend class TaskGroup;
  explicit TaskResult(std::shared_ptr<detail::ResultNode<T>> node) : node_(std::move(node)) {}

  std::shared_ptr<detail::ResultNode<T>> node_;
};

// For a group whose tasks any number of workers may run at once.
inline constexpr std::size_t kAnyNumberOfWorkers = SIZE_MAX;

class TaskGroup {
 public:
  // At most `mostWorkers` of the pool's workers run the group's tasks at a time (at least one);
  // a thread waiting for the group runs them as well.
  explicit TaskGroup(TaskPool& pool, std::size_t mostWorkers = kAnyNumberOfWorkers);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for every task of the group.
  ~TaskGroup();

  // Queues a compute task. It must not block (see the top of this file). Throws only what
  // allocation throws.
  template <typename F>
  TaskResult<std::invoke_result_t<F&>> submit(F task) {
    using T = std::invoke_result_t<F&>;
    auto node = std::make_shared<detail::CallableNode<T, F>>(std::move(task));
    enqueue(node);
    return TaskResult<T>(std::move(node));
  }
  // Queues several compute tasks at once, in order: one lock and one round of wake-ups for all
  // of them, where a submit each would wake a worker per task while queuing the next.
  template <typename F>
  std::vector<TaskResult<std::invoke_result_t<F&>>> submitEach(std::vector<F> tasks) {
    using T = std::invoke_result_t<F&>;
    std::vector<std::shared_ptr<detail::TaskNode>> nodes;
    std::vector<TaskResult<T>> results;
    nodes.reserve(tasks.size());
    results.reserve(tasks.size());
    for (F& task : tasks) {
      auto node = std::make_shared<detail::CallableNode<T, F>>(std::move(task));
      nodes.push_back(node);
      results.push_back(TaskResult<T>(std::move(node)));
    }
    enqueue(nodes);
    return results;
  }

  // Starts a task that may block at once on a thread of its own; fails only when no thread can
  // be created, with the system's reason. The group waits for it like for the others.
  Status startBlocking(std::function<void()> task);

  // Waits for every task submitted so far, running the ones no worker has started yet.
  void wait();
  // Drops the compute tasks no thread has started: they never run, what they captured is
  // destroyed here, and their results rethrow TaskCancelled. Returns how many were dropped.
  std::size_t dropQueued();

 private:
  friend class TaskPool;
  template <typename T>
  friend class TaskResult;

  void enqueue(std::shared_ptr<detail::TaskNode> node);
  void enqueue(std::span<std::shared_ptr<detail::TaskNode>> nodes);
  static bool isDone(detail::TaskNode& node);
  // Runs the group's own tasks here until the node is done.
  static void waitFor(detail::TaskNode& node);
  // Runs the group's next queued task on this thread; the lock is released meanwhile.
  void runOneHere(std::unique_lock<std::mutex>& lock);
  // Marks the node done and wakes whoever waits in this group; under the pool's lock.
  void finished(detail::TaskNode& node);
  // Whether a worker may take one more of the group's tasks; under the pool's lock.
  bool belowWorkerLimit() const { return onWorkers_ < mostWorkers_; }
  // Sleeping workers to wake for `added` new tasks: no more than the limit leaves room for,
  // beside the tasks already queued, which the workers woken before are on their way to take.
  std::size_t workersToWake(std::size_t added, std::size_t sleeping) const;

  TaskPool& pool_;
  const std::size_t mostWorkers_;
  // Tasks of the group that workers are running now; guarded by the pool's mutex.
  std::size_t onWorkers_ = 0;
  // Guarded by the pool's mutex.
  std::deque<std::shared_ptr<detail::TaskNode>> queued_;
  // Changed under the pool's lock; read without it by a thread spinning until it is zero.
  std::atomic<std::size_t> unfinished_{0};
  bool listedWithWork_ = false;
  std::condition_variable changed_;
};

template <typename T>
bool TaskResult<T>::ready() const {
  return TaskGroup::isDone(*node_);
}

template <typename T>
T TaskResult<T>::get() {
  std::shared_ptr<detail::ResultNode<T>> node = std::move(node_);
  TaskGroup::waitFor(*node);
  if (node->exception) {
    std::rethrow_exception(node->exception);
  }
  if constexpr (!std::is_void_v<T>) {
    return std::move(*node->value);
  }
}

}  // namespace mailtally::tasks
