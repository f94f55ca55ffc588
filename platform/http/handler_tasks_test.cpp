#include "platform/http/handler_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace mailtally::http::detail {
namespace {

// The end of serving waits here: a copy of a ticket still held elsewhere keeps it waiting.
TEST(HandlerTasksTest, WaitUntilNoneReturnsOnceTheLastCopyOfEveryTicketIsGone) {
  HandlerTasks tasks;
  tasks.waitUntilNone();  // none entered: returns at once
  std::atomic<bool> released{false};
  HandlerTasks::Ticket first = tasks.enter();
  std::jthread holder([copy = first, second = tasks.enter(), &released]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    copy.reset();
    second.reset();
  });
  first.reset();
  tasks.waitUntilNone();
  EXPECT_TRUE(released);
}

}  // namespace
}  // namespace mailtally::http::detail
