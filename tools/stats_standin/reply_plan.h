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
ReplyPlan planReply(std::string_view reply, Misbehaviour misbehaviour);

// The table with one field too many in its first row, or with a row of one field when it has
// no rows; a lone line feed stays as it is. Applied once when the table is loaded.
std::string withMalformedRow(std::string_view table);

}  // namespace mailtally::standin
