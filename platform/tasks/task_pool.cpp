#include "platform/tasks/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/base/spin_wait.h"

namespace mailtally::tasks {

TaskPool::TaskPool(std::size_t computeThreads, std::chrono::milliseconds blockingIdleLifetime,
                   std::size_t keptIdleBlocking)
    : sleepers_(std::make_unique<Sleeper[]>(computeThreads)),
      blocking_(blockingIdleLifetime, keptIdleBlocking) {
  workers_.reserve(computeThreads);
  asleep_.reserve(computeThreads);
  for (std::size_t i = 0; i < computeThreads; ++i) {
    try {
      workers_.emplace_back(&TaskPool::work, this, std::ref(sleepers_[i]));
    } catch (const std::system_error&) {
      break;  // Fewer workers only make the waiting threads do more of the work.
    }
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    sleepers_[i].wake.notify_all();
  }
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

namespace {

// The cores this thread may run on: an affinity mask (taskset, systemd's CPUAffinity=, a
// container's cpuset) may leave fewer than the machine has, and workers beyond them would only
// take turns on the same cores.
std::size_t usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cores));
  }
  return std::thread::hardware_concurrency();  // a mask too large for cpu_set_t
}

}  // namespace

std::size_t TaskPool::threadsForThisMachine() {
  return std::max<std::size_t>(kLeastComputeThreads, usableCores());
}

void TaskPool::work(Sleeper& me) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Straight to sleep: workers spinning for their next task cost a 100,000-user scrape a third
    // of its CPU (bench/scrape_e2e.sh), and the wake-ups they saved did not make it faster.
    while (!stopping_ && !hasTakeableTask()) {
      asleep_.push_back(&me);
      me.wake.wait(lock, [&] { return me.woken || stopping_; });
      if (!me.woken) {
        asleep_.erase(std::find(asleep_.begin(), asleep_.end(), &me));
      }
      me.woken = false;
    }
    // Task after task while there are any: a worker goes back to sleep only when none is left
    // that it may take.
    while (std::shared_ptr<detail::TaskNode> node = takeNext()) {
      TaskGroup& group = *node->group;
      ++group.onWorkers_;
      lock.unlock();
      node->execute();
      lock.lock();
      --group.onWorkers_;
      group.finished(*node);
    }
    if (stopping_ && groupsWithWork_.empty()) {
      return;
    }
  }
}

bool TaskPool::hasTakeableTask() const {
  return std::any_of(groupsWithWork_.begin(), groupsWithWork_.end(), [](const TaskGroup* group) {
    return !group->queued_.empty() && group->belowWorkerLimit();
  });
}

std::shared_ptr<detail::TaskNode> TaskPool::takeNext() {
  // Each listed group looked at once at most: those at their worker limit stay listed.
  for (std::size_t looked = groupsWithWork_.size(); looked > 0; --looked) {
    TaskGroup* group = groupsWithWork_.front();
    groupsWithWork_.pop_front();
    // A group's own waiting thread may have taken its tasks since it was listed.
    if (group->queued_.empty()) {
      group->listedWithWork_ = false;
      continue;
    }
    if (!group->belowWorkerLimit()) {
      groupsWithWork_.push_back(group);
      continue;
    }
    std::shared_ptr<detail::TaskNode> node = std::move(group->queued_.front());
    group->queued_.pop_front();
    if (group->queued_.empty()) {
      group->listedWithWork_ = false;
    } else {
      groupsWithWork_.push_back(group);  // to the back: the groups take turns
    }
    node->started = true;
    return node;
  }
  return nullptr;
}

TaskPool::Woken TaskPool::chooseWorkersToWake(std::size_t count) {
  Woken woken;
  while (woken.count < std::min(count, kMostWokenAtOnce) && !asleep_.empty()) {
    Sleeper* sleeper = asleep_.back();
    asleep_.pop_back();
    sleeper->woken = true;
    woken.sleepers[woken.count++] = sleeper;
  }
  return woken;
}

void TaskPool::wake(const Woken& woken) {
  for (std::size_t i = 0; i < woken.count; ++i) {
    woken.sleepers[i]->wake.notify_one();
  }
}

TaskGroup::TaskGroup(TaskPool& pool, std::size_t mostWorkers)
    : pool_(pool), mostWorkers_(std::max<std::size_t>(1, mostWorkers)) {}

TaskGroup::~TaskGroup() {
  wait();
  std::lock_guard lock(pool_.mutex_);
  if (listedWithWork_) {
    auto& listed = pool_.groupsWithWork_;
    listed.erase(std::remove(listed.begin(), listed.end(), this), listed.end());
  }
}

Status TaskGroup::startBlocking(std::function<void()> task) {
  {
    std::lock_guard lock(pool_.mutex_);
    ++unfinished_;
  }
  Status started = pool_.blocking_.run([this, task = std::move(task)]() mutable {
    // However the task ends, the group counts it done, after what it captured has gone; one
    // that throws all the same (blocking tasks report their failures themselves) is logged by
    // the thread cache, which catches it.
    struct SignOff {
      TaskGroup& group;
      std::function<void()>& task;
      ~SignOff() {
        task = nullptr;
        std::lock_guard lock(group.pool_.mutex_);
        --group.unfinished_;
        group.changed_.notify_all();
      }
    } signOff{*this, task};
    task();
  });
  if (!started) {
    std::lock_guard lock(pool_.mutex_);
    --unfinished_;
  }
  return started;
}

void TaskGroup::wait() {
  std::unique_lock lock(pool_.mutex_);
  while (unfinished_ > 0) {
    if (!queued_.empty()) {
      runOneHere(lock);
      continue;
    }
    lock.unlock();
    const bool finished = spinUntil([this] { return unfinished_.load() == 0; });
    lock.lock();
    if (!finished && unfinished_ > 0 && queued_.empty()) {
      changed_.wait(lock);
    }
  }
}

std::size_t TaskGroup::dropQueued() {
  std::deque<std::shared_ptr<detail::TaskNode>> dropped;
  {
    std::lock_guard lock(pool_.mutex_);
    dropped.swap(queued_);
    for (const auto& node : dropped) {
      node->started = true;  // no thread takes it from here on
    }
  }
  // What the tasks captured may be large (a block of input): destroyed without the lock.
  for (const auto& node : dropped) {
    node->discard();
  }
  if (!dropped.empty()) {
    std::lock_guard lock(pool_.mutex_);
    for (const auto& node : dropped) {
      finished(*node);
    }
  }
  return dropped.size();
}

void TaskGroup::enqueue(std::shared_ptr<detail::TaskNode> node) {
  enqueue(std::span(&node, 1));
}

void TaskGroup::enqueue(std::span<std::shared_ptr<detail::TaskNode>> nodes) {
  if (nodes.empty()) {
    return;
  }
  TaskPool::Woken woken;
  {
    std::lock_guard lock(pool_.mutex_);
    const std::size_t toWake = workersToWake(nodes.size(), pool_.asleep_.size());
    for (std::shared_ptr<detail::TaskNode>& node : nodes) {
      node->pool = &pool_;
      node->group = this;
      queued_.push_back(std::move(node));
      ++unfinished_;
    }
    if (!listedWithWork_) {
      listedWithWork_ = true;
      pool_.groupsWithWork_.push_back(this);
    }
    woken = pool_.chooseWorkersToWake(toWake);
  }
  // Outside the lock, so that the woken workers do not wait for it. A worker that falls asleep
  // meanwhile has seen the tasks under the lock before it did.
  TaskPool::wake(woken);
}

std::size_t TaskGroup::workersToWake(std::size_t added, std::size_t sleeping) const {
  std::size_t wanted = std::min(added, sleeping);
  if (mostWorkers_ != kAnyNumberOfWorkers) {
    const std::size_t claimed = onWorkers_ + queued_.size();
    wanted = std::min(wanted, claimed < mostWorkers_ ? mostWorkers_ - claimed : 0);
  }
  return wanted;
}

bool TaskGroup::isDone(detail::TaskNode& node) {
  return node.done.load(std::memory_order_acquire);
}

void TaskGroup::waitFor(detail::TaskNode& node) {
  if (node.done.load(std::memory_order_acquire)) {
    return;  // without the pool's lock, which every worker takes between tasks
  }
  std::unique_lock lock(node.pool->mutex_);
  while (!node.done) {
    // A task not yet started sits in its group's queue behind earlier ones only, which the
    // caller wants as well: running them in order reaches it.
    if (!node.started) {
      node.group->runOneHere(lock);
      continue;
    }
    TaskGroup& group = *node.group;  // the node may be done and its group gone once unlocked
    lock.unlock();
    const bool finished = spinUntil([&node] { return node.done.load(); });
    lock.lock();
    if (!finished && !node.done) {
      group.changed_.wait(lock);
    }
  }
}

void TaskGroup::runOneHere(std::unique_lock<std::mutex>& lock) {
  std::shared_ptr<detail::TaskNode> node = std::move(queued_.front());
  queued_.pop_front();
  node->started = true;
  lock.unlock();
  node->execute();
  lock.lock();
  finished(*node);
}

void TaskGroup::finished(detail::TaskNode& node) {
  node.done.store(true, std::memory_order_release);
  --unfinished_;
  changed_.notify_all();
}

}  // namespace mailtally::tasks
