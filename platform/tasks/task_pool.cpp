#include "platform/tasks/task_pool.h"

#include <algorithm>
#include <system_error>

namespace mailtally::tasks {

TaskPool::TaskPool(std::size_t computeThreads, std::chrono::milliseconds blockingIdleLifetime,
                   std::size_t keptIdleBlocking)
    : blocking_(blockingIdleLifetime, keptIdleBlocking) {
  workers_.reserve(computeThreads);
  for (std::size_t i = 0; i < computeThreads; ++i) {
    try {
      workers_.emplace_back(&TaskPool::work, this);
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
  workAvailable_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

TaskPool& TaskPool::shared() {
  // Created on first use, so that a process which never runs a task starts no threads.
  static TaskPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    workAvailable_.wait(lock, [this] { return stopping_ || !groupsWithWork_.empty(); });
    std::shared_ptr<detail::TaskNode> node = takeNext();
    if (node == nullptr) {
      if (stopping_ && groupsWithWork_.empty()) {
        return;
      }
      continue;
    }
    lock.unlock();
    node->execute();
    lock.lock();
    node->group->finished(*node);
  }
}

std::shared_ptr<detail::TaskNode> TaskPool::takeNext() {
  while (!groupsWithWork_.empty()) {
    TaskGroup* group = groupsWithWork_.front();
    groupsWithWork_.pop_front();
    // A group's own waiting thread may have taken its tasks since it was listed.
    if (group->queued_.empty()) {
      group->listedWithWork_ = false;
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

TaskGroup::TaskGroup(TaskPool& pool) : pool_(pool) {}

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
    try {
      task();
    } catch (...) {
      // Blocking tasks report their failures themselves; the group still counts this one done.
    }
    task = nullptr;  // What the task captured goes before the group may end.
    std::lock_guard lock(pool_.mutex_);
    --unfinished_;
    changed_.notify_all();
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
    } else {
      changed_.wait(lock);
    }
  }
}

void TaskGroup::enqueue(std::shared_ptr<detail::TaskNode> node) {
  enqueue(std::span(&node, 1));
}

void TaskGroup::enqueue(std::span<std::shared_ptr<detail::TaskNode>> nodes) {
  if (nodes.empty()) {
    return;
  }
  {
    std::lock_guard lock(pool_.mutex_);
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
  }
  if (nodes.size() >= pool_.workers_.size()) {
    pool_.workAvailable_.notify_all();
  } else {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      pool_.workAvailable_.notify_one();
    }
  }
}

bool TaskGroup::isDone(detail::TaskNode& node) {
  return node.done.load(std::memory_order_acquire);
}

void TaskGroup::waitFor(detail::TaskNode& node) {
  std::unique_lock lock(node.pool->mutex_);
  while (!node.done) {
    // A task not yet started sits in its group's queue behind earlier ones only, which the
    // caller wants as well: running them in order reaches it.
    if (!node.started) {
      node.group->runOneHere(lock);
    } else {
      node.group->changed_.wait(lock);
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
