/*
 * Makes up statistics for a number of users and writes them as four tables that agree with each
 * other. randomUser draws one user's counters, which are then added to a domain row, an ip row and
 * the global sum, so the totals match across the levels. Text is produced only after all counters
 * are known, by appendHeader and appendRow. The draws come from one generator with a fixed seed,
 * so adding, removing or reordering a draw changes every number after it.
 */
#include "tools/stats_standin/table_generator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <vector>

namespace mailtally::standin {
namespace {

// The counters that follow the time columns in every table, in Dovecot's order.
constexpr std::array<std::string_view, 21> kResourceColumns = {
    "min_faults",
    "maj_faults",
    "vol_cs",
    "invol_cs",
    "disk_input",
    "disk_output",
    "read_count",
    "read_bytes",
    "write_count",
    "write_bytes",
    "mail_lookup_path",
    "mail_lookup_attr",
    "mail_read_count",
    "mail_read_bytes",
    "mail_cache_hits",
    "auth_successes",
    "auth_master_successes",
    "auth_failures",
    "auth_db_tempfails",
    "auth_cache_hits",
    "auth_cache_misses",
};

// Indexes into Counters::resources, so the order must follow kResourceColumns name by name. The
// last six columns have no entry here because nothing fills them. Unscoped, so that the names work
// as array indexes without a cast.
enum Resource : std::size_t {
  minFaults,
  majFaults,
  volCs,
  involCs,
  diskInput,
  diskOutput,
  readCount,
  readBytes,
  writeCount,
  writeBytes,
  mailLookupPath,
  mailLookupAttr,
  mailReadCount,
  mailReadBytes,
  mailCacheHits,
};

// A position in this list is also the domain's number in kDomainOfPick and in Aggregate, so
// shortening or reordering it affects both.
constexpr std::array<std::string_view, 5> kDomains = {
    "example.org", "example.net", "example.com", "mail.example", "students.example.edu",
};
// Half the users sit in the first domain, as on a server with one main domain.
constexpr std::array<std::size_t, 10> kDomainOfPick = {0, 0, 0, 0, 0, 1, 1, 2, 3, 4};

// The figures of one row, for a user as well as for a sum over users. Times are kept as whole
// numbers and turned into text only when the row is written, so that sums stay exact.
struct Counters {
  std::int64_t resetSeconds = 0;
  std::uint64_t lastUpdateMicros = 0;
  std::uint64_t logins = 0;
  std::uint64_t commands = 0;
  std::uint64_t connectedSessions = 0;  // shown per domain, ip and globally, not per user
  std::uint64_t userCpuMicros = 0;
  std::uint64_t sysCpuMicros = 0;
  std::uint64_t clockMicros = 0;
  std::array<std::uint64_t, kResourceColumns.size()> resources{};

  void add(const Counters& other) {
    // Zero means that nothing has been added yet; a plain minimum would stay at zero for good.
    // Adding 500 and then 300 gives 500 and then 300.
    resetSeconds =
        resetSeconds == 0 ? other.resetSeconds : std::min(resetSeconds, other.resetSeconds);
    // A group was last updated when its most recent member was.
    lastUpdateMicros = std::max(lastUpdateMicros, other.lastUpdateMicros);
    logins += other.logins;
    commands += other.commands;
    connectedSessions += other.connectedSessions;
    userCpuMicros += other.userCpuMicros;
    sysCpuMicros += other.sysCpuMicros;
    clockMicros += other.clockMicros;
    for (std::size_t i = 0; i < resources.size(); ++i) {
      resources[i] += other.resources[i];
    }
  }
};

// splitmix64: small, fast and the same everywhere, so generated tables are reproducible.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A number from low to high, both included.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    // low must not exceed high, and the range may not span all 64-bit values, as its width would
    // wrap to zero and the remainder would divide by it. between(4, 60) adds a remainder of 0 to
    // 56 to 4.
    return low + next() % (high - low + 1);
  }

 private:
  std::uint64_t state_;
};

void appendNumber(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// last_update is a timestamp, and Dovecot pads its microseconds to six digits.
void appendTimestamp(std::string& out, std::uint64_t micros) {
  appendNumber(out, micros / 1'000'000);
  const std::uint64_t fraction = micros % 1'000'000;
  out += '.';
  // Writes the missing zeros: for 42 microseconds the scales 100,000 down to 100 give four, and
  // the number makes it 000042. For none, five zeros come from here and the sixth is the number
  // itself.
  for (std::uint64_t scale = 100'000; scale > 1 && fraction < scale; scale /= 10) {
    out += '0';
  }
  appendNumber(out, fraction);
}

Counters randomUser(Random& random, std::int64_t serverStart, std::int64_t now) {
  Counters user;
  // Needs serverStart to be at most now - 60. The update time is then drawn from the reset
  // onwards, so that no row was updated before it was reset.
  user.resetSeconds = static_cast<std::int64_t>(random.between(serverStart, now - 60));
  const auto resetMicros = static_cast<std::uint64_t>(user.resetSeconds) * 1'000'000;
  user.lastUpdateMicros = random.between(resetMicros, static_cast<std::uint64_t>(now) * 1'000'000);
  const std::uint64_t logins = random.between(1, 40);
  user.logins = logins;
  // Work grows with the number of logins, so that busy users are busy in nearly every column: 10
  // logins give 40 to 600 commands.
  user.commands = logins * random.between(4, 60);
  // About one user in six is connected at the moment.
  user.connectedSessions = random.between(0, 5) == 0 ? random.between(1, 2) : 0;
  user.userCpuMicros = logins * random.between(400, 12'000);
  user.sysCpuMicros = logins * random.between(300, 9'000);
  user.clockMicros = logins * random.between(150, 3'000);
  auto& r = user.resources;
  r[minFaults] = logins * random.between(150, 400);
  r[majFaults] = random.between(0, 20) == 0 ? random.between(1, 3) : 0;
  r[volCs] = logins * random.between(25, 60);
  r[involCs] = random.between(0, logins * 3);
  r[diskInput] = random.between(0, 4) == 0 ? 4096 * random.between(1, 64) : 0;
  r[diskOutput] = logins * 4096 * random.between(4, 40);
  r[readCount] = logins * random.between(20, 60);
  // Byte counts are the number of operations times a size per operation, so the two columns never
  // contradict each other.
  r[readBytes] = r[readCount] * random.between(120, 4'000);
  r[writeCount] = logins * random.between(25, 70);
  r[writeBytes] = r[writeCount] * random.between(60, 2'000);
  r[mailLookupPath] = logins * random.between(1, 4);
  r[mailLookupAttr] = random.between(0, logins);
  r[mailReadCount] = logins * random.between(1, 25);
  r[mailReadBytes] = r[mailReadCount] * random.between(32, 60'000);
  r[mailCacheHits] = logins * random.between(1, 30);
  // The authentication counters stay at zero: Dovecot 2.3 does not feed them to old-stats.
  return user;
}

// An address from the documentation ranges: first IPv4 (762 of them), then IPv6.
std::string ipAddress(std::size_t index) {
  constexpr std::array<std::string_view, 3> kNetworks = {"192.0.2.", "198.51.100.", "203.0.113."};
  constexpr std::size_t kHostsPerNetwork = 254;
  if (index < kNetworks.size() * kHostsPerNetwork) {
    std::string address(kNetworks[index / kHostsPerNetwork]);
    // Hosts run from 1 to 254, leaving out 0 and 255. Index 253 is the last host of the first
    // network, 254 the first of the second, and 762 is the first to leave this branch, ending in
    // 2fa.
    appendNumber(address, index % kHostsPerNetwork + 1);
    return address;
  }
  char hex[20];
  const auto end = std::to_chars(hex, hex + sizeof hex, index, 16).ptr;
  return "2001:db8::" + std::string(hex, end);
}

// The columns here and the values in appendRow must keep the same order and the same conditions,
// or the fields shift against their names.
void appendHeader(std::string& out, std::string_view key, bool withConnectedSessions) {
  if (!key.empty()) {
    out += key;
    out += '\t';
  }
  out += "reset_timestamp\tlast_update\tnum_logins\tnum_cmds";
  if (withConnectedSessions) {
    out += "\tnum_connected_sessions";
  }
  out += "\tuser_cpu\tsys_cpu\tclock_time";
  for (const auto column : kResourceColumns) {
    out += '\t';
    out += column;
  }
  out += '\n';
}

// One row; an empty key writes the global form, which has no key column.
void appendRow(std::string& out, std::string_view key, const Counters& counters,
               bool withConnectedSessions) {
  if (!key.empty()) {
    out += key;
    out += '\t';
  }
  appendNumber(out, static_cast<std::uint64_t>(counters.resetSeconds));
  out += '\t';
  appendTimestamp(out, counters.lastUpdateMicros);
  for (const auto value : {counters.logins, counters.commands}) {
    out += '\t';
    appendNumber(out, value);
  }
  if (withConnectedSessions) {
    out += '\t';
    appendNumber(out, counters.connectedSessions);
  }
  // These three columns use the unpadded form, unlike last_update above.
  for (const auto micros : {counters.userCpuMicros, counters.sysCpuMicros, counters.clockMicros}) {
    out += '\t';
    appendDovecotSeconds(out, micros);
  }
  for (const auto value : counters.resources) {
    out += '\t';
    appendNumber(out, value);
  }
  out += '\n';
}

// The rows of the domain or ip table, in the order in which their entities first appear.
struct Aggregate {
  // Has one slot for each entity that could appear, so that finding a row is a plain index; entity
  // numbers must stay below this size.
  explicit Aggregate(std::size_t possibleEntities) : rowOf(possibleEntities, kNoRow) {}

  void add(std::size_t entity, std::string_view name, const Counters& counters) {
    // The first sight of an entity appends its name and an empty row at the same position. Domains
    // seen as 2, 0, 2 give two rows, 2 and then 0, with the third user added to the first row.
    if (rowOf[entity] == kNoRow) {
      rowOf[entity] = rows.size();
      names.emplace_back(name);
      rows.emplace_back();
    }
    rows[rowOf[entity]].add(counters);
  }

  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  std::vector<std::size_t> rowOf;
  std::vector<std::string> names;
  std::vector<Counters> rows;
};

// Sorts positions instead of rows, because the names lie in a separate vector and must stay paired
// with their rows.
std::vector<std::size_t> rowSequence(const std::vector<Counters>& rows, RowOrder order) {
  std::vector<std::size_t> sequence(rows.size());
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    sequence[i] = i;
  }
  if (order == RowOrder::lastUpdate) {
    // Stable, so that rows with equal times keep their order of appearance and the output stays
    // reproducible.
    std::stable_sort(sequence.begin(), sequence.end(), [&rows](std::size_t a, std::size_t b) {
      return rows[a].lastUpdateMicros > rows[b].lastUpdateMicros;
    });
  }
  return sequence;
}

std::string perEntityTable(std::string_view key, const std::vector<std::string>& names,
                           const std::vector<Counters>& rows, bool withConnectedSessions,
                           RowOrder order) {
  if (rows.empty()) {
    return "\n";
  }
  std::string table;
  // A rough size per row that spares repeated regrowth with many users; a wrong guess costs only
  // time.
  table.reserve(rows.size() * 200 + 512);
  appendHeader(table, key, withConnectedSessions);
  for (const std::size_t i : rowSequence(rows, order)) {
    appendRow(table, names[i], rows[i], withConnectedSessions);
  }
  table += '\n';
  return table;
}

}  // namespace

void appendDovecotSeconds(std::string& out, std::uint64_t microseconds) {
  appendNumber(out, microseconds / 1'000'000);
  out += '.';
  // The fraction is a count and not decimal places: 1,000,001 microseconds read "1.1", and
  // 1,100,000 read "1.100000".
  appendNumber(out, microseconds % 1'000'000);
}

GeneratedTables generateTables(std::size_t users, std::int64_t nowSeconds, RowOrder order) {
  constexpr std::int64_t kUptime = 7 * 24 * 3600;
  const std::int64_t serverStart = nowSeconds - kUptime;
  Random random(0x6d61696c74616c6cULL);
  // Some three users share an address, as behind a home router or a webmail front end.
  const std::size_t ipPool = users / 3 + 1;

  std::vector<std::string> userNames;
  std::vector<Counters> userRows;
  userNames.reserve(users);
  userRows.reserve(users);
  Aggregate domains(kDomains.size());
  Aggregate ips(ipPool);
  Counters global;
  for (std::size_t i = 0; i < users; ++i) {
    const Counters user = randomUser(random, serverStart, nowSeconds);
    const std::size_t domain = kDomainOfPick[random.between(0, kDomainOfPick.size() - 1)];
    const std::size_t ip = random.between(0, ipPool - 1);
    domains.add(domain, kDomains[domain], user);
    ips.add(ip, ipAddress(ip), user);
    global.add(user);
    userNames.push_back("user" + std::to_string(i + 1) + "@" + std::string(kDomains[domain]));
    userRows.push_back(user);
  }
  // Replaces the earliest reset among the users by the start of the server, and supplies a time
  // when there are no users at all.
  global.resetSeconds = serverStart;

  GeneratedTables tables;
  tables.user = perEntityTable("user", userNames, userRows, false, order);
  tables.domain = perEntityTable("domain", domains.names, domains.rows, true, order);
  tables.ip = perEntityTable("ip", ips.names, ips.rows, true, order);
  // Written directly because perEntityTable would give a lone line feed without rows, while the
  // global table has its row even then.
  appendHeader(tables.global, "", true);
  appendRow(tables.global, "", global, true);
  tables.global += '\n';
  return tables;
}

}  // namespace mailtally::standin
