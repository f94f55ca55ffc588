/*
 * Checks the sequence of retry delays through their log text, and which errno values count as
 * temporary.
 */
#include "platform/http/accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace mailtally::http {
namespace {

TEST(AcceptBackoffTest, DoublesFromFiveMillisecondsUpToOneSecondAndStartsOver) {
  AcceptBackoff backoff;
  std::vector<std::string> delays;
  // The eighth delay is 5 * 2^7 = 640 ms; the ninth would be 1280 and is capped, and the tenth
  // shows that the cap holds.
  for (int i = 0; i < 10; ++i) {
    delays.push_back(formatDelay(backoff.next()));
  }
  EXPECT_EQ(delays, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms",
                                              "320ms", "640ms", "1s", "1s"}));
  backoff.reset();
  EXPECT_EQ(formatDelay(backoff.next()), "5ms");
  EXPECT_EQ(formatDelay(std::chrono::milliseconds(1500)), "1.5s");
}

TEST(AcceptBackoffTest, OnlyShortagesAndDeadConnectionsAreTemporary) {
  for (int temporary : {EMFILE, ENFILE, ENOBUFS, ENOMEM, ECONNABORTED}) {
    EXPECT_TRUE(isTemporaryAcceptError(temporary)) << temporary;
  }
  // These point at a broken listening socket or call, which a retry would not mend.
  for (int fatal : {EBADF, EINVAL, ENOTSOCK, EFAULT}) {
    EXPECT_FALSE(isTemporaryAcceptError(fatal)) << fatal;
  }
}

}  // namespace
}  // namespace mailtally::http
