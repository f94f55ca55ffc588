#pragma once

// Reads one reply of the statistics service the way a scrape does: a fresh connection to its
// UNIX socket, "EXPORT<tab>SCOPE", and every byte up to the table's empty last line. The bytes
// are read and dropped; what counts is the time the socket takes.

#include <string>

#include "platform/base/result.h"

namespace mailtally::bench {

// Fails on a connection or read error, on a reply cut off early and after ten seconds without
// a byte. Returns the size of the reply.
Result<std::size_t> readStatsReply(const std::string& socketPath, const std::string& scope);

}  // namespace mailtally::bench
