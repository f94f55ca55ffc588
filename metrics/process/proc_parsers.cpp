/*
 * Parses the text of Linux process files into numbers: the stat fields, boot time, soft limits and
 * thread count. The parsers take content already read and consume a string view from the front, by
 * line or by word, so the words point into the caller's buffer and are copied just for error
 * messages. The first malformed or missing item that a parser needs ends it with an error naming
 * that item, and no partial result is returned.
 */
#include "metrics/process/proc_parsers.h"

#include <array>
#include <charconv>
#include <string>

#include "platform/base/text.h"

namespace mailtally::metrics {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The next white-space-separated word of rest, consumed from it; empty when none is left.
std::string_view nextWord(std::string_view& rest) {
  const auto start = rest.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // find_first_of gives npos for the last word, and the minimum turns that into the rest of the
  // text.
  const auto end = std::min(rest.find_first_of(kWhiteSpace), rest.size());
  const auto word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// A whole decimal integer or nothing: no blanks, no trailing bytes, no overflow.
template <typename Integer>
std::optional<Integer> parseDecimal(std::string_view text) {
  Integer value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no blanks, takes no plus sign and rejects a minus for unsigned types. It
  // stops at the first byte that does not fit, so 12kB leaves stop short of end and is refused.
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

// The next line of rest without its line feed, consumed from it.
std::string_view nextLine(std::string_view& rest) {
  const auto end = rest.find('\n');
  const auto line = rest.substr(0, end);
  // Without a line feed the whole rest is the line, and end + 1 would wrap round to 0 and consume
  // nothing, leaving the callers' loops stuck.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

enum class FieldType { word, signedInt, unsignedInt };

struct StatField {
  std::string_view name;
  FieldType type;
};

// Fields 3 to 24 of the stat file; later ones are ignored.
constexpr std::array<StatField, 22> kStatFields = {{
    {"state", FieldType::word},
    {"ppid", FieldType::signedInt},
    {"pgrp", FieldType::signedInt},
    {"session", FieldType::signedInt},
    {"tty_nr", FieldType::signedInt},
    {"tpgid", FieldType::signedInt},
    {"flags", FieldType::unsignedInt},
    {"minflt", FieldType::unsignedInt},
    {"cminflt", FieldType::unsignedInt},
    {"majflt", FieldType::unsignedInt},
    {"cmajflt", FieldType::unsignedInt},
    {"utime", FieldType::unsignedInt},
    {"stime", FieldType::unsignedInt},
    {"cutime", FieldType::unsignedInt},
    {"cstime", FieldType::unsignedInt},
    {"priority", FieldType::signedInt},
    {"nice", FieldType::signedInt},
    {"num_threads", FieldType::signedInt},
    {"itrealvalue", FieldType::signedInt},
    {"starttime", FieldType::unsignedInt},
    {"vsize", FieldType::unsignedInt},
    {"rss", FieldType::signedInt},
}};
// Indexes into kStatFields, which starts at field 3, so the field number is the index plus 3:
// utime is field 14 and rss is field 24. Adding or removing an entry in the table shifts them.
constexpr std::size_t kUtime = 11, kStime = 12, kStarttime = 19, kVsize = 20, kRss = 21;

bool hasType(std::string_view word, FieldType type) {
  switch (type) {
    case FieldType::word:
      return true;
    case FieldType::signedInt:
      return parseDecimal<std::int64_t>(word).has_value();
    case FieldType::unsignedInt:
      return parseDecimal<std::uint64_t>(word).has_value();
  }
  return false;
}

// Splits at runs of two or more spaces into at most maxParts parts, the last one unsplit.
std::size_t splitAtSpaceRuns(std::string_view line, std::string_view* parts, std::size_t maxParts) {
  std::size_t count = 0;
  // Leaves room for the unsplit last part. With three parts, a line of Max open files, 1024, 4096
  // and files yields the name, 1024, and then 4096 and files together; the single spaces inside
  // the name do not split it.
  while (count + 1 < maxParts) {
    const auto run = line.find("  ");
    if (run == std::string_view::npos) {
      break;
    }
    // A run of spaces that reaches the end of the line leaves an empty last part, which still
    // counts.
    const auto after = std::min(line.find_first_not_of(' ', run), line.size());
    parts[count++] = line.substr(0, run);
    line.remove_prefix(after);
  }
  parts[count++] = line;
  return count;
}

Result<std::int64_t> parseSoftLimit(std::string_view name, std::string_view text) {
  if (text == "unlimited") {
    // No limit is reported as -1, so callers must treat that value apart from a real number.
    return std::int64_t{-1};
  }
  if (const auto value = parseDecimal<std::int64_t>(text)) {
    return *value;
  }
  return Error("limits: malformed soft limit " + quote(text) + " of " + quote(name));
}

}  // namespace

Result<ProcStat> parseProcStat(std::string_view content) {
  const auto open = content.find('(');
  // The command name may itself contain spaces and parentheses, so the last closing one ends it:
  // in 7 (a) b) S the name is a) b and the fields begin at S.
  const auto close = content.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return Error("stat: no command name in parentheses");
  }
  // Keeps the substr below within range, as it throws for a start past the end. Content that stops
  // right at the parenthesis ends here; with one more byte it goes on and fails as a missing state
  // field.
  if (close + 2 > content.size()) {
    return Error("stat: no fields after the command name");
  }
  std::string_view rest = content.substr(close + 2);
  std::array<std::string_view, kStatFields.size()> words;
  // Checks the unused fields too, so a missing or misplaced column is reported by name before a
  // number is taken from the wrong place.
  for (std::size_t i = 0; i < kStatFields.size(); ++i) {
    words[i] = nextWord(rest);
    if (words[i].empty()) {
      return Error("stat: missing field " + std::string(kStatFields[i].name));
    }
    if (!hasType(words[i], kStatFields[i].type)) {
      return Error("stat: malformed field " + std::string(kStatFields[i].name) + " " +
                   quote(words[i]));
    }
  }
  ProcStat stat;
  // These dereferences need no check of their own: the loop has parsed the same words with the
  // same integer types.
  stat.utime = *parseDecimal<std::uint64_t>(words[kUtime]);
  stat.stime = *parseDecimal<std::uint64_t>(words[kStime]);
  stat.starttime = *parseDecimal<std::uint64_t>(words[kStarttime]);
  stat.vsize = *parseDecimal<std::uint64_t>(words[kVsize]);
  stat.rss = *parseDecimal<std::int64_t>(words[kRss]);
  return stat;
}

Result<std::uint64_t> parseBootTime(std::string_view content) {
  while (!content.empty()) {
    std::string_view line = nextLine(content);
    // Compares the whole first word, so a longer key that merely starts with btime is passed over.
    // The first match decides the result, even if its number is malformed.
    if (nextWord(line) != "btime") {
      continue;
    }
    const auto word = nextWord(line);
    if (const auto value = parseDecimal<std::uint64_t>(word)) {
      return *value;
    }
    return Error("stat: malformed btime " + quote(word));
  }
  return Error("stat: no btime line");
}

Result<ProcLimits> parseProcLimits(std::string_view content) {
  ProcLimits limits;
  while (!content.empty()) {
    const std::string_view line = nextLine(content);
    std::string_view parts[3];
    // The column check covers the lines that are skipped later as well, so an empty line is an
    // error. The heading line passes it and is then ignored, as its name matches neither limit.
    if (splitAtSpaceRuns(line, parts, 3) != 3) {
      return Error("limits: line " + quote(line) + " does not have three columns");
    }
    std::optional<std::int64_t>* target = nullptr;
    if (parts[0] == "Max open files") {
      target = &limits.maxOpenFiles;
    } else if (parts[0] == "Max address space") {
      target = &limits.maxAddressSpace;
    } else {
      continue;
    }
    // Reads the second column alone; the hard limit stays unparsed in the third part. A limit
    // whose line is absent keeps its initial state, and a repeated line overwrites the earlier
    // value.
    auto soft = parseSoftLimit(parts[0], parts[1]);
    if (!soft) {
      return soft.error();
    }
    *target = soft.value();
  }
  return limits;
}

Result<std::uint64_t> parseThreadCount(std::string_view content) {
  constexpr std::string_view kKey = "Threads:";
  while (!content.empty()) {
    std::string_view line = nextLine(content);
    if (!line.starts_with(kKey)) {
      continue;
    }
    line.remove_prefix(kKey.size());
    const auto word = nextWord(line);
    // The number must be the last word on the line: 8 is accepted, while 8 9 is an error that
    // quotes the 8.
    if (const auto value = parseDecimal<std::uint64_t>(word); value && nextWord(line).empty()) {
      return *value;
    }
    return Error("status: malformed thread count " + quote(word));
  }
  return Error("status: no Threads line");
}

}  // namespace mailtally::metrics
