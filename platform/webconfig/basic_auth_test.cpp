#include "platform/webconfig/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/webconfig/basic_credentials_for_tests.h"
#include "platform/webconfig/bcrypt.h"
#include "platform/webconfig/web_config.h"

namespace mailtally::webconfig {
namespace {

// A bcrypt hash made here by the crypt library, with the given variant prefix ("$2b$") and cost.
std::string makeHash(const std::string& password, const char* prefix, int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn(prefix, cost, nullptr, 0, salt, sizeof salt), nullptr);
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), salt, &data, sizeof data);
  EXPECT_NE(hash, nullptr);
  return hash;
}

std::string basic(std::string_view userAndPassword) {
  return "Basic " + encodeBase64(userAndPassword);
}

TEST(BasicAuthorization, ParsesOnlyWellFormedHeaders) {
  struct Case {
    std::string header;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  using Pair = std::pair<std::string, std::string>;
  const Case cases[] = {
      {basic("alice:secret"), Pair{"alice", "secret"}},
      {"bAsIc " + encodeBase64("alice:secret"), Pair{"alice", "secret"}},
      {"  Basic \t  " + encodeBase64("alice:secret") + "  ", Pair{"alice", "secret"}},
      {basic("alice:a:b:"), Pair{"alice", "a:b:"}},  // split at the first ':' only
      {basic(":"), Pair{"", ""}},
      {basic("al"), std::nullopt},  // no ':' at all
      {"Bearer " + encodeBase64("alice:secret"), std::nullopt},
      {"Basicx " + encodeBase64("alice:secret"), std::nullopt},
      {"Basic", std::nullopt},
      {"Basic ", std::nullopt},
      {"", std::nullopt},
      {"Basic YWxpY2U6c2VjcmV0", Pair{"alice", "secret"}},
      {"Basic YWxpY2U6c2VjcmV0===", std::nullopt},   // too much padding
      {"Basic YWxpY2U6c2VjcmV", std::nullopt},       // length not a multiple of four
      {"Basic YWxpY2U6c2VjcmV0\n", std::nullopt},    // a line feed is no space
      {"Basic YWxp Y2U6c2VjcmV0", std::nullopt},     // nor inside
      {"Basic YWxpY2U6c2VjcmV=", std::nullopt},      // stray bits in the last digit
      {"Basic YWxpY2U6c2Vj=mV0", std::nullopt},      // padding inside
      {"Basic YWxpY2U6c2VjcmV0-_==", std::nullopt},  // the URL alphabet
      {"Basic " + encodeBase64("a:" + std::string(4000, 'x')), std::nullopt},  // far too long
  };
  for (const Case& c : cases) {
    const auto parsed = parseBasicAuthorization(c.header);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.header;
    if (parsed) {
      EXPECT_EQ(parsed->user, c.expected->first) << c.header;
      EXPECT_EQ(parsed->password, c.expected->second) << c.header;
    }
  }
}

TEST(Bcrypt, ChecksEveryVariantTheLibraryMakes) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    const std::string hash = makeHash("s3cret", prefix, 4);
    ASSERT_TRUE(isBcryptHash(hash)) << hash;
    EXPECT_EQ(bcryptCost(hash), 4);
    EXPECT_TRUE(bcryptMatches("s3cret", hash)) << hash;
    EXPECT_FALSE(bcryptMatches("s3cre", hash)) << hash;
    EXPECT_FALSE(bcryptMatches(std::string("s3cret\0x", 8), hash)) << hash;
    // The reader accepts what the checker knows.
    const Result<WebConfig> config = parseWebConfig("basic_auth_users: {u: '" + hash + "'}", "f");
    EXPECT_TRUE(config.ok()) << hash;
  }
  const std::string dummy = bcryptDummyHash(12);
  EXPECT_TRUE(isBcryptHash(dummy));
  EXPECT_EQ(bcryptCost(dummy), 12);
  for (const char* bad : {"$2x$04$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7O",
                          "$2b$03$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7O",
                          "$2b$32$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7O",
                          "$2b$04$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7",
                          "$2b$04$7pzaG.fgn1pFhIp44wrmFOcSYsAeGjPdhpZngVBLjI6OgAQmR8T7+"}) {
    EXPECT_FALSE(isBcryptHash(bad)) << bad;
  }
}

class BasicAuthCheck : public testing::Test {
 protected:
  const std::map<std::string, std::string, std::less<>> users{
      {"alice", makeHash("wonderland", "$2y$", 4)}, {"bob", makeHash("builder", "$2b$", 4)}};
};

TEST_F(BasicAuthCheck, AcceptsOnlyAKnownUserWithTheRightPassword) {
  const BasicAuth auth(users);
  EXPECT_TRUE(auth.check(basic("alice:wonderland")));
  EXPECT_TRUE(auth.check(basic("bob:builder")));
  EXPECT_FALSE(auth.check(basic("alice:builder")));
  EXPECT_FALSE(auth.check(basic("bob:wonderland")));
  EXPECT_FALSE(auth.check(basic("alice:wonderland ")));
  EXPECT_FALSE(auth.check(basic("Alice:wonderland")));
  EXPECT_FALSE(auth.check(std::nullopt));
  EXPECT_FALSE(auth.check("Basic !!!!"));
}

TEST_F(BasicAuthCheck, CachesOnlyCorrectPasswords) {
  const BasicAuth auth(users);
  EXPECT_TRUE(auth.check(basic("alice:wonderland")));
  EXPECT_EQ(auth.bcryptChecks(), 1u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(auth.check(basic("alice:wonderland")));
  }
  EXPECT_EQ(auth.bcryptChecks(), 1u);  // hits
  // A wrong password is hashed every time, also once the right one is cached, and does not
  // push the right one out.
  EXPECT_FALSE(auth.check(basic("alice:wonderlan")));
  EXPECT_FALSE(auth.check(basic("alice:wonderlan")));
  EXPECT_EQ(auth.bcryptChecks(), 3u);
  EXPECT_TRUE(auth.check(basic("alice:wonderland")));
  EXPECT_EQ(auth.bcryptChecks(), 3u);
  // Malformed headers cost nothing.
  EXPECT_FALSE(auth.check("Basic x"));
  EXPECT_EQ(auth.bcryptChecks(), 3u);
}

TEST_F(BasicAuthCheck, AnUnknownUserCostsABcryptCheckToo) {
  const BasicAuth auth(users);
  EXPECT_FALSE(auth.check(basic("mallory:wonderland")));
  EXPECT_FALSE(auth.check(basic("mallory:wonderland")));
  EXPECT_EQ(auth.bcryptChecks(), 2u);
}

TEST_F(BasicAuthCheck, ABusySlotRefusesNewChecksButNotCachedOnes) {
  // One slot, no waiting: while a slow check holds the slot, every other uncached check is
  // refused at once, without hashing; a cached password still passes.
  std::map<std::string, std::string, std::less<>> slowUsers = users;
  slowUsers["carol"] = bcryptDummyHash(13);  // slow, and no password matches it
  const BasicAuth auth(slowUsers, BasicAuth::Limits{1, std::chrono::milliseconds(0)});
  ASSERT_TRUE(auth.check(basic("alice:wonderland")));
  ASSERT_EQ(auth.bcryptChecks(), 1u);

  std::thread slow([&] { EXPECT_FALSE(auth.check(basic("carol:wrong"))); });
  while (auth.bcryptChecks() < 2) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(auth.check(basic("bob:builder")));
  EXPECT_FALSE(auth.check(basic("mallory:x")));
  EXPECT_TRUE(auth.check(basic("alice:wonderland")));
  EXPECT_EQ(auth.bcryptChecks(), 2u);
  slow.join();

  EXPECT_TRUE(auth.check(basic("bob:builder")));  // the slot is free again
  EXPECT_EQ(auth.bcryptChecks(), 3u);
}

TEST_F(BasicAuthCheck, AWaitingCheckGetsTheSlotWhenItFrees) {
  std::map<std::string, std::string, std::less<>> slowUsers = users;
  slowUsers["carol"] = bcryptDummyHash(12);
  const BasicAuth auth(slowUsers, BasicAuth::Limits{1, std::chrono::seconds(60)});
  std::thread slow([&] { EXPECT_FALSE(auth.check(basic("carol:wrong"))); });
  while (auth.bcryptChecks() < 1) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(auth.check(basic("bob:builder")));  // handed the slot by the slow check
  EXPECT_EQ(auth.bcryptChecks(), 2u);
  slow.join();
}

TEST_F(BasicAuthCheck, ManyThreadsAtOnce) {
  const BasicAuth auth(users, BasicAuth::Limits{2, std::chrono::seconds(30)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(auth.check(basic(t % 2 == 0 ? "alice:wonderland" : "bob:builder")));
        EXPECT_FALSE(auth.check(basic("alice:x")));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // One check per wrong try; a right password is hashed until its first success is cached, so
  // at most once per thread.
  EXPECT_GE(auth.bcryptChecks(), 160u + 2u);
  EXPECT_LE(auth.bcryptChecks(), 160u + 8u);
}

}  // namespace
}  // namespace mailtally::webconfig
