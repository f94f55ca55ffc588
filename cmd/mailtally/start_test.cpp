/*
 * Checks that splitting scopes neither trims blanks nor drops empty pieces.
 */
#include "cmd/mailtally/start.h"

#include <gtest/gtest.h>

namespace mailtally::cmd {
namespace {

TEST(SplitScopes, SplitsAtEveryCommaAndKeepsEverything) {
  using Scopes = std::vector<std::string>;
  EXPECT_EQ(splitScopes("user"), Scopes{"user"});
  EXPECT_EQ(splitScopes("user,domain"), (Scopes{"user", "domain"}));
  EXPECT_EQ(splitScopes(" user, domain"), (Scopes{" user", " domain"}));
  EXPECT_EQ(splitScopes("user,,domain"), (Scopes{"user", "", "domain"}));
  EXPECT_EQ(splitScopes("user,"), (Scopes{"user", ""}));
  // An empty setting gives one empty scope, not an empty list; n commas give n + 1 pieces.
  EXPECT_EQ(splitScopes(""), Scopes{""});
}

}  // namespace
}  // namespace mailtally::cmd
