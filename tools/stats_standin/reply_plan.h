#pragma once

// How one reply goes out on the wire under a misbehaviour: how much of it, in what pieces, and
// what happens to the connection afterwards.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/stats_standin/options.h"

namespace mailtally::standin {

struct ReplyPlan {
  enum class After {
    awaitNextRequest,  // as Dovecot does
    close,
    stall,  // keep the connection open but answer nothing more
  };

  std::size_t length = 0;              // bytes of the reply to send, from its start
  std::size_t pieceSize = 0;           // 0: all at once
  std::chrono::milliseconds pause{0};  // between pieces
  After after = After::awaitNextRequest;
};

// The plan for a reply of the given bytes. A lone line feed (a level without entries) goes out
// intact whatever the misbehaviour, so that only tables break.
ReplyPlan planReply(std::string_view reply, Misbehaviour misbehaviour, SlowPace slow = {});

// The bytes of a reply under the misbehaviours that change them (malformed, garbage,
// long-line); others leave them as they are, and so does every misbehaviour a lone line feed.
// Applied once when a table is loaded.
std::string brokenReply(std::string_view reply, Misbehaviour misbehaviour);

// The table with one field too many in its first row, or with a row of one field when it has
// no rows.
std::string withMalformedRow(std::string_view table);

// 16 KiB of bytes of every value, the same on every run, that make no table: the lines hold
// tabs, carriage returns and bytes that are no UTF-8.
std::string garbageBytes();

// The table with a line of `length` bytes, none a tab or a line feed, before the row that holds
// the middle of its rows' bytes (right after the header when it has one row or none).
std::string withLongLine(std::string_view table, std::size_t length);

// The length of the long line of the long-line misbehaviour.
inline constexpr std::size_t kLongLineLength = 10'000'000;

}  // namespace mailtally::standin
