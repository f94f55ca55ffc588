#include "tools/stats_standin/reply_plan.h"

#include <gtest/gtest.h>

#include "tools/stats_standin/serve_connection.h"

namespace mailtally::standin {
namespace {

using After = ReplyPlan::After;

constexpr std::string_view kTable = "user\tnum_logins\nalice\t1\nbob\t2\n\n";  // 31 bytes

TEST(ReplyPlan, BreaksTablesAsEachMisbehaviourSays) {
  const struct {
    Misbehaviour misbehaviour;
    std::size_t length;
    std::size_t pieceSize;
    After after;
  } cases[] = {
      {Misbehaviour::none, kTable.size(), 0, After::awaitNextRequest},
      {Misbehaviour::malformed, kTable.size(), 0, After::awaitNextRequest},
      {Misbehaviour::closeEarly, kTable.size() / 2, 0, After::close},
      {Misbehaviour::stall, kTable.size() / 2, 0, After::stall},
      {Misbehaviour::slow, kTable.size(), 13, After::awaitNextRequest},
      {Misbehaviour::noTerminator, kTable.size() - 1, 0, After::close},
  };
  for (const auto& c : cases) {
    const ReplyPlan plan = planReply(kTable, c.misbehaviour);
    SCOPED_TRACE(static_cast<int>(c.misbehaviour));
    EXPECT_EQ(plan.length, c.length);
    EXPECT_EQ(plan.pieceSize, c.pieceSize);
    EXPECT_EQ(plan.after, c.after);
  }
}

TEST(ReplyPlan, LeavesTheEmptyLevelReplyIntact) {
  for (const auto misbehaviour : {Misbehaviour::closeEarly, Misbehaviour::stall, Misbehaviour::slow,
                                  Misbehaviour::noTerminator}) {
    const ReplyPlan plan = planReply("\n", misbehaviour);
    EXPECT_EQ(plan.length, 1u);
    EXPECT_EQ(plan.pieceSize, 0u);
    EXPECT_EQ(plan.after, After::awaitNextRequest);
  }
}

TEST(MalformedRow, GivesTheFirstRowAFieldTooMany) {
  EXPECT_EQ(withMalformedRow(kTable), "user\tnum_logins\nalice\t1\t0\nbob\t2\n\n");
  EXPECT_EQ(withMalformedRow("num_logins\tnum_cmds\n3\t4\n\n"),
            "num_logins\tnum_cmds\n3\t4\t0\n\n");
  EXPECT_EQ(withMalformedRow("user\tnum_logins\n\n"), "user\tnum_logins\nmalformed\n\n");
  EXPECT_EQ(withMalformedRow("user\tnum_logins\n"), "user\tnum_logins\nmalformed\n");
  EXPECT_EQ(withMalformedRow("\n"), "\n");
}

TEST(ExportScope, TakesTheWordAfterExportAsDovecotDoes) {
  EXPECT_EQ(exportScope("EXPORT\tuser"), "user");
  EXPECT_EQ(exportScope("EXPORT\tuser\tignored"), "user");
  EXPECT_EQ(exportScope("EXPORT\tUser"), "User");
  EXPECT_EQ(exportScope("EXPORT\t"), "");
  for (const std::string_view line : {"EXPORT", "EXPORT user", "export\tuser", "", "\tuser"}) {
    EXPECT_FALSE(exportScope(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace mailtally::standin
