#pragma once

// Statistics tables in the form of Dovecot 2.3's old-stats service, made up for any number of
// users: the same columns, the same value forms, plausible numbers.

#include <cstddef>
#include <cstdint>
#include <string>

namespace mailtally::standin {

// The order of the rows of the per-entity tables.
enum class RowOrder {
  firstSeen,   // the order in which the entities first appear
  lastUpdate,  // most recently updated first, as Dovecot lists them
};

struct GeneratedTables {
  std::string user;
  std::string domain;
  std::string ip;
  std::string global;
};

// The replies to "EXPORT" of each scope, byte for byte. With no users the three per-entity
// levels are a lone line feed and the global table holds zeros, as on a fresh server. The
// numbers are the same for the same arguments; `nowSeconds` anchors the timestamps.
GeneratedTables generateTables(std::size_t users, std::int64_t nowSeconds,
                               RowOrder order = RowOrder::firstSeen);

// Dovecot's form of its time columns: whole seconds, ".", and the microseconds without zero
// padding, so that 8,944 microseconds read "0.8944" and none read "0.0".
void appendDovecotSeconds(std::string& out, std::uint64_t microseconds);

}  // namespace mailtally::standin
