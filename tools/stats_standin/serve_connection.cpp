/*
 * Runs one client's conversation: received bytes gather in a buffer, complete lines are cut from
 * its front, and each is looked up, planned and sent before the next is read. sendReply carries
 * out a ReplyPlan and reports whether the conversation may go on. A false from there, a line
 * without a known scope or an empty receive ends serveConnection, and ending is its sole way to
 * signal anything to the caller.
 */
#include "tools/stats_standin/serve_connection.h"

#include <string>

#include "tools/stats_standin/reply_plan.h"

namespace mailtally::standin {
namespace {

// A request is one short line; anything longer is no client of ours.
constexpr std::size_t kMaxRequestLine = 4096;

// Sends the reply as planned; false when the connection has to end afterwards.
bool sendReply(Connection& connection, std::string_view reply, const ReplyPlan& plan) {
  std::string_view rest = reply.substr(0, plan.length);
  // Needs its own branch: pieces of zero bytes would never shorten the rest, and the loop below
  // would not end.
  if (plan.pieceSize == 0) {
    if (!connection.sendAll(rest)) {
      return false;
    }
  } else {
    while (!rest.empty()) {
      const std::string_view piece = rest.substr(0, plan.pieceSize);
      rest.remove_prefix(piece.size());
      // The piece is already off the rest, so the pause falls between pieces and not after the
      // last. A table of 31 bytes in pieces of 13 goes out as 13, 13 and 5 with two pauses.
      if (!connection.sendAll(piece) || (!rest.empty() && !connection.pause(plan.pause))) {
        return false;
      }
    }
  }
  switch (plan.after) {
    case ReplyPlan::After::awaitNextRequest:
      return true;
    case ReplyPlan::After::stall:
      connection.waitUntilPeerLeaves();
      return false;
    case ReplyPlan::After::close:
      return false;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> exportScope(std::string_view line) {
  constexpr std::string_view kCommand = "EXPORT\t";
  if (!line.starts_with(kCommand)) {
    return std::nullopt;
  }
  line.remove_prefix(kCommand.size());
  // The result is a view into the caller's line and lives no longer than that. Without a second
  // tab find gives npos, and substr then takes everything to the end.
  return line.substr(0, line.find('\t'));
}

void serveConnection(Connection& connection, const TableSet& tables,
                     const Misbehaving& misbehaving) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    // Requests sent together are answered one after another, in order.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string_view line(pending.data(), end);
      if (line.ends_with('\r')) {
        line.remove_suffix(1);
      }
      const auto scope = exportScope(line);
      const auto reply = scope ? tables.lookup(*scope) : nullptr;
      // The order matters: a missing scope gives a null reply, so *scope and *reply are not
      // touched unless both exist.
      if (!reply || !sendReply(connection, *reply,
                               planReply(*reply, misbehaving.forScope(*scope), misbehaving.slow))) {
        return;
      }
      // Must wait until the reply is out, because line and scope point into pending.
      pending.erase(0, end + 1);
    }
    // Complete lines are gone by now, so this limits the unfinished one at the end.
    if (pending.size() > kMaxRequestLine) {
      return;
    }
    const std::size_t got = connection.receive(buffer, sizeof buffer);
    if (got == 0) {
      return;
    }
    pending.append(buffer, got);
  }
}

}  // namespace mailtally::standin
