#include "tools/stats_standin/reply_plan.h"

namespace mailtally::standin {

ReplyPlan planReply(std::string_view reply, Misbehaviour misbehaviour) {
  ReplyPlan plan;
  plan.length = reply.size();
  if (reply == "\n") {
    return plan;
  }
  switch (misbehaviour) {
    case Misbehaviour::none:
    case Misbehaviour::malformed:
      break;
    case Misbehaviour::closeEarly:
      plan.length = reply.size() / 2;
      plan.after = ReplyPlan::After::close;
      break;
    case Misbehaviour::stall:
      plan.length = reply.size() / 2;
      plan.after = ReplyPlan::After::stall;
      break;
    case Misbehaviour::slow:
      // An odd size, so that pieces end at every position within lines.
      plan.pieceSize = 13;
      plan.pause = std::chrono::milliseconds(1);
      break;
    case Misbehaviour::noTerminator:
      if (reply.ends_with("\n\n")) {
        plan.length = reply.size() - 1;
      }
      plan.after = ReplyPlan::After::close;
      break;
  }
  return plan;
}

std::string withMalformedRow(std::string_view table) {
  const std::size_t headerEnd = table.find('\n');
  if (table == "\n" || headerEnd == table.npos) {
    return std::string(table);
  }
  std::string broken(table);
  const std::size_t rowStart = headerEnd + 1;
  const std::size_t rowEnd = table.find('\n', rowStart);
  if (rowEnd == table.npos || rowEnd == rowStart) {
    broken.insert(rowStart, "malformed\n");
  } else {
    broken.insert(rowEnd, "\t0");
  }
  return broken;
}

}  // namespace mailtally::standin
