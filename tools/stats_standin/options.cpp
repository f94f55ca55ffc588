/*
 * Turns the command line into a StandinOptions in one pass from left to right. Each word is split
 * into a name and perhaps a value, checked against the list of known options, and its value is
 * then converted by a small parser that either succeeds or explains what it wanted. The first
 * error ends the pass, so a caller gets complete options or one message. The break mode and its
 * scopes are stored apart and only combined by forScope, which is why their options may come in
 * either order.
 */
#include "tools/stats_standin/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace mailtally::standin {
namespace {

// Enough for any demo or benchmark, and small enough that the tables fit in memory.
constexpr std::size_t kMaxUsers = 10'000'000;

// A slow reply's pieces and pauses stay within what a test can wait for.
constexpr std::size_t kMaxPieceSize = 1 << 24;
constexpr long long kMaxPauseMs = 60'000;

// The size is written out and must match the entries: too large a number would leave a
// value-initialised entry whose empty name matches an empty argument.
constexpr std::array<std::pair<std::string_view, Misbehaviour>, 8> kMisbehaviours = {{
    {"none", Misbehaviour::none},
    {"close-early", Misbehaviour::closeEarly},
    {"stall", Misbehaviour::stall},
    {"malformed", Misbehaviour::malformed},
    {"slow", Misbehaviour::slow},
    {"no-terminator", Misbehaviour::noTerminator},
    {"garbage", Misbehaviour::garbage},
    {"long-line", Misbehaviour::longLine},
}};

std::optional<Misbehaviour> misbehaviourNamed(std::string_view name) {
  for (const auto& [candidate, misbehaviour] : kMisbehaviours) {
    if (candidate == name) {
      return misbehaviour;
    }
  }
  return std::nullopt;
}

std::optional<RowOrder> rowOrderNamed(std::string_view name) {
  if (name == "first-seen") {
    return RowOrder::firstSeen;
  }
  if (name == "last-update") {
    return RowOrder::lastUpdate;
  }
  return std::nullopt;
}

Result<long long> parseTime(std::string_view text) {
  long long seconds = 0;
  // from_chars skips no leading blanks, takes no plus sign and stops at the first character that
  // does not fit. Comparing `end` with the end of the text therefore rejects "1797800000s", while
  // the range check rejects negative numbers and nine digits such as 999999999.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Ten digits of seconds keep last_update in the form that Dovecot prints today.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      seconds < 1'000'000'000 || seconds > 9'999'999'999) {
    return Error("--time wants seconds since 1970 with ten digits, got \"" + std::string(text) +
                 "\"");
  }
  return seconds;
}

// A whole number from `least` to `most`, or an error that names the option.
Result<std::size_t> parseCount(std::string_view option, std::string_view text, std::size_t least,
                               std::size_t most) {
  std::size_t count = 0;
  // As the target is unsigned, a minus sign is an error rather than a wrapped number. "13x" stops
  // at the x and fails the comparison of `end`; 10000001 for --users parses but exceeds `most`. A
  // number too large for the type is reported through `error`.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < least ||
      count > most) {
    return Error(std::string(option) + " wants a whole number from " + std::to_string(least) +
                 " to " + std::to_string(most) + ", got \"" + std::string(text) + "\"");
  }
  return count;
}

// Empty parts are kept: "user,,ip" gives "user", "" and "ip", and "user," ends with an empty part.
// The result has at least one element, even for an empty text.
std::vector<std::string> splitAtCommas(std::string_view text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma, `comma` is npos and the length stays larger than what is left, so
    // substr takes everything to the end.
    parts.emplace_back(text.substr(start, comma - start));
    if (comma == text.npos) {
      return parts;
    }
    start = comma + 1;
  }
}

}  // namespace

Misbehaviour Misbehaving::forScope(std::string_view scope) const {
  // An empty list means that no restriction was given, so the mode applies to every scope.
  // Otherwise a scope has to match an entry exactly, including case.
  if (scopes.empty()) {
    return mode;
  }
  for (const std::string& broken : scopes) {
    if (broken == scope) {
      return mode;
    }
  }
  return Misbehaviour::none;
}

// A repeated option replaces its earlier value; a second --misbehave-scopes does not add to the
// first list. Parsing goes on after --help, so a later bad option is still an error.
Result<StandinOptions> parseOptions(std::span<const std::string_view> args) {
  StandinOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    // Only the first "=" splits, so "--tables=/a=b" has the value "/a=b". "--socket=" counts as
    // having a value, an empty one, and does not take the next word.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != name.npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--help" || name == "-h") {
      options.showHelp = true;
      continue;
    }
    // An option that takes a value needs both an entry here and a branch below. The final else
    // stands for --misbehave, so a name added only to this list would have its value read as a
    // misbehaviour.
    constexpr std::array<std::string_view, 9> kValued = {
        "--socket", "--tables",           "--users",      "--time",      "--misbehave",
        "--order",  "--misbehave-scopes", "--slow-piece", "--slow-pause"};
    // Checked before a value is fetched, so that an unknown last word is reported as unknown and
    // not as lacking a value, and while args[i] is still the word as typed.
    if (std::find(kValued.begin(), kValued.end(), name) == kValued.end()) {
      return Error("unknown option \"" + std::string(args[i]) + "\"");
    }
    if (!value) {
      if (i + 1 == args.size()) {
        return Error(std::string(name) + " needs a value");
      }
      // The next word is taken whatever it looks like: "--socket --users" sets the path to
      // "--users". Advancing i keeps the loop from reading that word as an option.
      value = args[++i];
    }
    if (name == "--socket") {
      options.socketPath = *value;
    } else if (name == "--tables") {
      options.tablesDir = *value;
    } else if (name == "--users") {
      auto users = parseCount(name, *value, 0, kMaxUsers);
      if (!users) {
        return users.error();
      }
      options.users = users.value();
    } else if (name == "--misbehave-scopes") {
      options.misbehaving.scopes = splitAtCommas(*value);
    } else if (name == "--slow-piece") {
      auto size = parseCount(name, *value, 1, kMaxPieceSize);
      if (!size) {
        return size.error();
      }
      options.misbehaving.slow.pieceSize = size.value();
    } else if (name == "--slow-pause") {
      auto pause = parseCount(name, *value, 0, kMaxPauseMs);
      if (!pause) {
        return pause.error();
      }
      options.misbehaving.slow.pause = std::chrono::milliseconds(pause.value());
    } else if (name == "--time") {
      auto time = parseTime(*value);
      if (!time) {
        return time.error();
      }
      options.time = time.value();
    } else if (name == "--order") {
      const auto order = rowOrderNamed(*value);
      if (!order) {
        return Error("unknown row order \"" + std::string(*value) + "\"");
      }
      options.order = *order;
    } else {
      const auto misbehaviour = misbehaviourNamed(*value);
      if (!misbehaviour) {
        return Error("unknown misbehaviour \"" + std::string(*value) + "\"");
      }
      options.misbehaving.mode = *misbehaviour;
    }
  }
  // This can only be decided after the loop, since --socket may come anywhere. Testing the path
  // itself also rejects an empty value, and --help lifts the requirement.
  if (!options.showHelp && options.socketPath.empty()) {
    return Error("--socket is required");
  }
  return options;
}

std::string helpText() {
  // The limits and defaults in this text are typed by hand and must follow the code: 16777216 is
  // kMaxPieceSize (1 << 24), 60000 is kMaxPauseMs, 10000000 is kMaxUsers, and 13 bytes and 1 ms
  // are SlowPace's defaults.
  return R"(usage: mailtally-stats-standin --socket PATH [options]

A stand-in for Dovecot 2.3's old-stats service. It listens on a UNIX socket and answers
"EXPORT<tab>SCOPE<newline>" requests as Dovecot does: a table that ends with one empty line,
after which the connection stays open for the next request; a lone line feed for a level
without entries; no byte and a closed connection for a scope it does not know, or for a
request that is not EXPORT. It serves many connections at once, prints one line to
standard output once it listens, and stops on SIGINT or SIGTERM, removing its socket.

Without --tables or --users it answers like a freshly started Dovecot: empty user, domain,
ip, session and command levels, and a global table of zeros.

options:
  --socket PATH       the UNIX socket to listen on (required)
  --tables DIR        answer scope S with the bytes of DIR/S.txt, sent verbatim, for scopes
                      made of letters, digits, ".", "_" and "-" (not starting with "."); a
                      missing file falls back to the generated tables
  --users N           generate user, domain, ip and global tables for N users, with the
                      columns and value forms of Dovecot 2.3 (0 to 10000000; default 0);
                      the numbers depend only on N and --time
  --order=ORDER       the order of the rows of the generated user, domain and ip tables:
                        first-seen   as their entities first appear: user1, user2, ...
                                     (the default)
                        last-update  most recently updated first, as Dovecot lists them
  --time SECONDS      the current time for the generated timestamps, in seconds since 1970
                      (default: the real time at start), for tables that are the same on
                      every run
  --misbehave=MODE    break every table reply on purpose (lone line feeds stay intact):
                        none           behave (the default)
                        close-early    close the connection halfway through the table
                        stall          send half the table, then nothing; keep the
                                       connection open until the client goes
                        malformed      give the first row one field too many (or add a
                                       row of one field to a table without rows)
                        slow           send the table in pieces of 13 bytes, 1 ms apart
                                       (about 13 kB a second: meant for small tables; see
                                       --slow-piece and --slow-pause)
                        no-terminator  send the table without its empty line, then close
                        garbage        send 16 KiB of bytes of every value instead of the
                                       table, then close
                        long-line      put a line of 10,000,000 bytes without a tab before
                                       the middle row (right after the header of a table
                                       with one row or none); the rest of the table follows
  --misbehave-scopes=LIST
                      break only the replies to these comma-separated scopes (default:
                      every scope)
  --slow-piece BYTES  the size of a slow reply's pieces (1 to 16777216; default 13)
  --slow-pause MS     the pause between a slow reply's pieces in milliseconds (0 to 60000;
                      default 1)
  --help              show this text

example:
  mailtally-stats-standin --socket /tmp/stats --users 1000
)";
}

}  // namespace mailtally::standin
