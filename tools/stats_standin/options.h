#pragma once

// The stand-in's command line: where to listen, what to serve and how to misbehave.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "tools/stats_standin/table_generator.h"

namespace mailtally::standin {

// Ways in which the stand-in can break the protocol on purpose, to test its clients.
enum class Misbehaviour {
  none,
  closeEarly,    // close the connection in the middle of a table
  stall,         // send part of a table, then nothing, and keep the connection open
  malformed,     // one row of each table has a field too many
  slow,          // send each table in small pieces with short pauses, still complete
  noTerminator,  // send the table without its closing empty line, then close
  garbage,       // send bytes of every value that make no table, then close
  longLine,      // put a line of 10,000,000 bytes in the middle of the table
};

// How a slow reply goes out. An odd size by default, so that pieces end at every position
// within lines.
struct SlowPace {
  std::size_t pieceSize = 13;
  std::chrono::milliseconds pause{1};
};

// Which replies break, and how.
struct Misbehaving {
  Misbehaviour mode = Misbehaviour::none;
  std::vector<std::string> scopes;  // the scopes whose replies break; empty: every scope
  SlowPace slow;

  // The misbehaviour for a reply to the scope.
  Misbehaviour forScope(std::string_view scope) const;
};

struct StandinOptions {
  bool showHelp = false;
  std::string socketPath;
  std::string tablesDir;          // empty: serve only generated tables
  std::size_t users = 0;          // users in the generated tables; 0 is a fresh server
  std::optional<long long> time;  // anchors the generated timestamps; unset: the current time
  Misbehaving misbehaving;
  RowOrder order = RowOrder::firstSeen;  // of the generated per-entity tables
};

// Reads the arguments that follow the program name. Values come after "=" or as the next word.
Result<StandinOptions> parseOptions(std::span<const std::string_view> args);

std::string helpText();

}  // namespace mailtally::standin
