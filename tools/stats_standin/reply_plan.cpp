/*
 * Turns a misbehaviour into concrete damage in two separate steps. brokenReply changes the bytes
 * of a table, while planReply leaves bytes alone and decides how many of them go out, at what pace
 * and what follows. The plan has to be made from the bytes that are really sent, because its
 * length is derived from their size. Both steps are pure functions of their arguments, so
 * connections can use them at the same time.
 */
#include "tools/stats_standin/reply_plan.h"

#include <algorithm>
#include <cstdint>

namespace mailtally::standin {

ReplyPlan planReply(std::string_view reply, Misbehaviour misbehaviour, SlowPace slow) {
  ReplyPlan plan;
  plan.length = reply.size();
  if (reply == "\n") {
    return plan;
  }
  switch (misbehaviour) {
    // The damage of malformed and longLine lies in the bytes themselves, so the sending is
    // ordinary.
    case Misbehaviour::none:
    case Misbehaviour::malformed:
    case Misbehaviour::longLine:
      break;
    case Misbehaviour::garbage:
      plan.after = ReplyPlan::After::close;
      break;
    case Misbehaviour::closeEarly:
      // Rounds down: a table of 31 bytes is cut after 15.
      plan.length = reply.size() / 2;
      plan.after = ReplyPlan::After::close;
      break;
    case Misbehaviour::stall:
      plan.length = reply.size() / 2;
      plan.after = ReplyPlan::After::stall;
      break;
    case Misbehaviour::slow:
      plan.pieceSize = slow.pieceSize;
      plan.pause = slow.pause;
      break;
    case Misbehaviour::noTerminator:
      // Takes off just the blank line that ends the table, so that the last row keeps its own line
      // feed: 31 bytes become 30.
      if (reply.ends_with("\n\n")) {
        plan.length = reply.size() - 1;
      }
      plan.after = ReplyPlan::After::close;
      break;
  }
  return plan;
}

std::string brokenReply(std::string_view reply, Misbehaviour misbehaviour) {
  if (reply == "\n" || reply.find('\n') == reply.npos) {
    return std::string(reply);
  }
  switch (misbehaviour) {
    case Misbehaviour::malformed:
      return withMalformedRow(reply);
    case Misbehaviour::garbage:
      return garbageBytes();
    case Misbehaviour::longLine:
      return withLongLine(reply, kLongLineLength);
    default:
      return std::string(reply);
  }
}

std::string withMalformedRow(std::string_view table) {
  const std::size_t headerEnd = table.find('\n');
  if (table == "\n" || headerEnd == table.npos) {
    return std::string(table);
  }
  std::string broken(table);
  const std::size_t rowStart = headerEnd + 1;
  // Offsets found in the original hold for the copy too, as nothing has been inserted yet.
  const std::size_t rowEnd = table.find('\n', rowStart);
  // Either nothing or a blank line follows the header, or the row lacks its line feed; a whole
  // line then goes in before whatever is there.
  if (rowEnd == table.npos || rowEnd == rowStart) {
    broken.insert(rowStart, "malformed\n");
  } else {
    broken.insert(rowEnd, "\t0");
  }
  return broken;
}

std::string garbageBytes() {
  constexpr std::size_t kLength = 16 * 1024;
  std::string bytes(kLength, '\0');
  // A fixed linear congruential sequence: the same bytes on every run and every machine.
  std::uint32_t state = 20240611;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a sequence repeat after short periods;
    // the lowest one merely alternates.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string withLongLine(std::string_view table, std::size_t length) {
  const std::size_t headerEnd = table.find('\n');
  if (headerEnd == table.npos) {
    return std::string(table);
  }
  // Before the row that holds the middle byte of the rows, so that rows come on either side.
  const std::size_t rowsStart = headerEnd + 1;
  const std::size_t rowsEnd = table.ends_with("\n\n") ? table.size() - 1 : table.size();
  std::size_t at = rowsStart;
  if (rowsEnd > rowsStart) {
    // The search starts one byte before the middle, so that a line feed in the middle counts as
    // the end of its own row. With rows in bytes 16 to 29 the middle is 23; searching back from 22
    // finds the header's line feed at 15, and the line goes in at 16.
    at = std::max(rowsStart, table.rfind('\n', rowsStart + (rowsEnd - rowsStart) / 2 - 1) + 1);
  }
  std::string longer;
  longer.reserve(table.size() + length + 1);
  longer.append(table.substr(0, at));
  longer.append(length, 'x');
  longer.push_back('\n');
  longer.append(table.substr(at));
  return longer;
}

}  // namespace mailtally::standin
