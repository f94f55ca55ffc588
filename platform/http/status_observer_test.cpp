/*
 * Puts the observer in front of a recorder and checks three cases: no call at all, a write without
 * a status, and a status set before the write.
 */
#include "platform/http/status_observer.h"

#include <gtest/gtest.h>

#include "platform/http/response_recorder.h"

namespace mailtally::http {
namespace {

TEST(StatusObserverTest, SeesTheFirstStatusOrTheImpliedOne) {
  ResponseRecorder quiet;
  EXPECT_EQ(StatusObserver(quiet).status(), 0);

  ResponseRecorder written;
  StatusObserver implied(written);
  ASSERT_TRUE(implied.write("body").ok());
  implied.writeHeader(500);  // too late: the status has gone out
  EXPECT_EQ(implied.status(), 200);
  EXPECT_EQ(written.status(), 200);

  ResponseRecorder failed;
  StatusObserver explicitStatus(failed);
  explicitStatus.headers().set("Content-Type", "text/plain");
  explicitStatus.writeHeader(503);
  ASSERT_TRUE(explicitStatus.write("x").ok());
  EXPECT_EQ(explicitStatus.status(), 503);
  // The header was set through the observer, so this shows that headers reach the inner writer.
  EXPECT_EQ(failed.sentHeaders().get("Content-Type"), "text/plain");
}

}  // namespace
}  // namespace mailtally::http
