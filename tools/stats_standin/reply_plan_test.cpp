/*
 * Checks the plans and the altered bytes against one small table whose offsets can be counted by
 * hand, and the parsing of request lines alongside them. Plans are compared field by field,
 * altered tables as whole strings, so that a misplaced or lost line feed shows. The long-line and
 * garbage replies are too big to spell out and are checked by size, position and content instead.
 */
#include "tools/stats_standin/reply_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tools/stats_standin/serve_connection.h"

namespace mailtally::standin {
namespace {

using After = ReplyPlan::After;

// The header takes bytes 0 to 15, alice's row 16 to 23, bob's 24 to 29, and the closing line feed
// is byte 30. The numbers 16 and 17 in the tests below rest on this layout.
constexpr std::string_view kTable = "user\tnum_logins\nalice\t1\nbob\t2\n\n";  // 31 bytes

TEST(ReplyPlan, BreaksTablesAsEachMisbehaviourSays) {
  const struct {
    Misbehaviour misbehaviour;
    std::size_t length;
    // The 13 expected for slow is the default of SlowPace, since the loop passes no pace.
    std::size_t pieceSize;
    After after;
  } cases[] = {
      {Misbehaviour::none, kTable.size(), 0, After::awaitNextRequest},
      {Misbehaviour::malformed, kTable.size(), 0, After::awaitNextRequest},
      {Misbehaviour::closeEarly, kTable.size() / 2, 0, After::close},
      {Misbehaviour::stall, kTable.size() / 2, 0, After::stall},
      {Misbehaviour::slow, kTable.size(), 13, After::awaitNextRequest},
      {Misbehaviour::noTerminator, kTable.size() - 1, 0, After::close},
      {Misbehaviour::garbage, kTable.size(), 0, After::close},
      {Misbehaviour::longLine, kTable.size(), 0, After::awaitNextRequest},
  };
  for (const auto& c : cases) {
    const ReplyPlan plan = planReply(kTable, c.misbehaviour);
    // All rows share the same EXPECT lines, so the trace is what tells which misbehaviour failed.
    SCOPED_TRACE(static_cast<int>(c.misbehaviour));
    EXPECT_EQ(plan.length, c.length);
    EXPECT_EQ(plan.pieceSize, c.pieceSize);
    EXPECT_EQ(plan.after, c.after);
  }
}

TEST(ReplyPlan, SlowPiecesFollowTheGivenPace) {
  const ReplyPlan plan =
      planReply(kTable, Misbehaviour::slow, {65536, std::chrono::milliseconds(40)});
  // The piece is far larger than the 31-byte table: the plan hands the size on without capping it,
  // and the sender copes with a short piece.
  EXPECT_EQ(plan.pieceSize, 65536u);
  EXPECT_EQ(plan.pause, std::chrono::milliseconds(40));
}

TEST(ReplyPlan, LeavesTheEmptyLevelReplyIntact) {
  for (const auto misbehaviour : {Misbehaviour::closeEarly, Misbehaviour::stall, Misbehaviour::slow,
                                  Misbehaviour::noTerminator, Misbehaviour::garbage,
                                  Misbehaviour::longLine, Misbehaviour::malformed}) {
    const ReplyPlan plan = planReply("\n", misbehaviour);
    EXPECT_EQ(plan.length, 1u);
    EXPECT_EQ(plan.pieceSize, 0u);
    EXPECT_EQ(plan.after, After::awaitNextRequest);
    EXPECT_EQ(brokenReply("\n", misbehaviour), "\n");
  }
}

TEST(BrokenReply, GarbageIsTheSameBytesEveryTimeAndNoTable) {
  const std::string garbage = brokenReply(kTable, Misbehaviour::garbage);
  EXPECT_EQ(garbage.size(), 16u * 1024);
  EXPECT_EQ(garbage, garbageBytes());
  bool seen[256] = {};
  for (const char byte : garbage) {
    // char may be signed, and a negative index would fall outside the array, hence the cast.
    seen[static_cast<unsigned char>(byte)] = true;
  }
  EXPECT_EQ(std::count(std::begin(seen), std::end(seen), true), 256);
  // Stalling concerns the sending alone, so the stored bytes must stay equal to the table.
  EXPECT_EQ(brokenReply(kTable, Misbehaviour::stall), kTable);
}

TEST(BrokenReply, PutsTheLongLineBeforeTheMiddleRow) {
  // The middle byte of the rows is alice's line feed.
  EXPECT_EQ(withLongLine(kTable, 3), "user\tnum_logins\nxxx\nalice\t1\nbob\t2\n\n");
  // The rows fill bytes 7 to 18, so the middle is byte 13, inside b's row, and the line lands
  // before b.
  EXPECT_EQ(withLongLine("user\tn\na\t1\nb\t2\nc\t3\n", 1), "user\tn\na\t1\nx\nb\t2\nc\t3\n");
  EXPECT_EQ(withLongLine("a b\n1 2\n", 2), "a b\nxx\n1 2\n");  // a global table
  // Without rows the line goes between the header and the closing blank line, which must stay
  // last.
  EXPECT_EQ(withLongLine("user\tn\n\n", 2), "user\tn\nxx\n\n");
  const std::string broken = brokenReply(kTable, Misbehaviour::longLine);
  // The extra byte is the line feed that ends the long line.
  EXPECT_EQ(broken.size(), kTable.size() + kLongLineLength + 1);
  // The first tab or line feed from byte 16 on must be that line feed, which shows that the line
  // starts right after the header and is one unbroken field.
  EXPECT_EQ(broken.find_first_of("\t\n", 16), 16 + kLongLineLength);
  // What follows is the original from alice's row on, unchanged.
  EXPECT_EQ(broken.substr(17 + kLongLineLength), kTable.substr(16));
}

TEST(MalformedRow, GivesTheFirstRowAFieldTooMany) {
  EXPECT_EQ(withMalformedRow(kTable), "user\tnum_logins\nalice\t1\t0\nbob\t2\n\n");
  EXPECT_EQ(withMalformedRow("num_logins\tnum_cmds\n3\t4\n\n"),
            "num_logins\tnum_cmds\n3\t4\t0\n\n");
  // The two header-only tables differ in their closing blank line; the inserted row must neither
  // swallow it nor add one.
  EXPECT_EQ(withMalformedRow("user\tnum_logins\n\n"), "user\tnum_logins\nmalformed\n\n");
  EXPECT_EQ(withMalformedRow("user\tnum_logins\n"), "user\tnum_logins\nmalformed\n");
  EXPECT_EQ(withMalformedRow("\n"), "\n");
}

TEST(ExportScope, TakesTheWordAfterExportAsDovecotDoes) {
  EXPECT_EQ(exportScope("EXPORT\tuser"), "user");
  EXPECT_EQ(exportScope("EXPORT\tuser\tignored"), "user");
  EXPECT_EQ(exportScope("EXPORT\tUser"), "User");
  // An empty scope is still a request, unlike a line that yields nothing; whether such a scope
  // exists is for the table lookup to decide.
  EXPECT_EQ(exportScope("EXPORT\t"), "");
  // The command must match in case and be followed by a tab, not a space.
  for (const std::string_view line : {"EXPORT", "EXPORT user", "export\tuser", "", "\tuser"}) {
    EXPECT_FALSE(exportScope(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace mailtally::standin
