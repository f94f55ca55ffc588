#pragma once

// One client's conversation with the stand-in: request lines in, tables out, until the client
// leaves, sends something that is not a request, asks for an unknown scope, or a misbehaviour
// ends it.

#include <optional>
#include <string_view>

#include "tools/stats_standin/options.h"
#include "tools/stats_standin/table_set.h"
#include "tools/stats_standin/unix_socket.h"

namespace mailtally::standin {

// The scope that a request line asks for ("EXPORT", tab, scope, possibly more tab-separated
// words that are ignored, as Dovecot does), or nothing for any other line. The line comes
// without its line feed; a carriage return before it has been dropped.
std::optional<std::string_view> exportScope(std::string_view line);

void serveConnection(Connection& connection, const TableSet& tables,
                     const Misbehaving& misbehaving);

}  // namespace mailtally::standin
