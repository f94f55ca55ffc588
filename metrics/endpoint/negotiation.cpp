/*
 * Turns the Accept and Accept-Encoding header texts into two decisions: which exposition format to
 * write and whether gzip may be used. For Accept, the text is cut at commas, each part becomes an
 * entry with type, parameters and weight, and the entries are tried from the highest weight down
 * until one maps to a format. Malformed parts are dropped rather than reported, and the text
 * format is the fallback. Accept-Encoding needs no entries, just a look at each comma-separated
 * part.
 */
#include "metrics/endpoint/negotiation.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mailtally::metrics {
namespace {

// The views point into the header text, so an entry must not outlive it. An entry without q keeps
// the weight 1.
struct AcceptEntry {
  std::string_view type;
  std::string_view subtype;
  double weight = 1;
  std::map<std::string_view, std::string_view> parameters;
};

std::string_view trimSpaces(std::string_view text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// Trims more than trimSpaces, which leaves tabs in place: "\tgzip " becomes "gzip" here, whereas a
// tab before a media type in Accept stays and keeps it from matching.
std::string_view trimWhiteSpace(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const auto begin = text.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) {
    return {};
  }
  return text.substr(begin, text.find_last_not_of(kWhiteSpace) - begin + 1);
}

// Visits empty pieces too: "a,,b" gives "a", "" and "b", and a text without the separator is
// visited once, whole.
template <typename Visit>
void forEachPiece(std::string_view text, char separator, Visit visit) {
  while (true) {
    const auto end = text.find(separator);
    visit(text.substr(0, end));
    if (end == std::string_view::npos) {
      return;
    }
    text.remove_prefix(end + 1);
  }
}

// A weight that does not read as a number counts as 0.
double parseWeight(std::string_view text) {
  // std::from_chars takes a minus but no plus, so one plus is removed first. A second sign is
  // refused, as "+-1" would otherwise read as -1.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) {
      return 0;
    }
  }
  double value = 0;
  // The number has to fill the whole text: "0.5x" stops at the x and counts as 0, as does " 0.5",
  // because leading spaces are not skipped.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // NaN would break the ordering of the entries, so it counts as unreadable too.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value != value) {
    return 0;
  }
  return value;
}

std::optional<AcceptEntry> parseEntry(std::string_view part) {
  AcceptEntry entry;
  bool first = true;
  bool valid = true;
  forEachPiece(trimSpaces(part), ';', [&](std::string_view piece) {
    if (first) {
      first = false;
      std::vector<std::string_view> range;
      forEachPiece(piece, '/', [&](std::string_view item) { range.push_back(item); });
      if (range.size() == 1 && range[0] == "*") {
        entry.type = entry.subtype = "*";
      } else if (range.size() == 2) {
        entry.type = trimSpaces(range[0]);
        entry.subtype = trimSpaces(range[1]);
      } else {
        valid = false;
      }
      return;
    }
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      return;
    }
    const auto name = trimSpaces(piece.substr(0, equals));
    const auto value = piece.substr(equals + 1);
    if (name == "q") {
      entry.weight = parseWeight(value);
    } else {
      // Assignment makes the last of several equal names win: "encoding=delimited;encoding=text"
      // ends as text.
      entry.parameters[name] = trimSpaces(value);
    }
  });
  if (!valid) {
    return std::nullopt;
  }
  return entry;
}

std::optional<ExpositionFormat> formatSelectedBy(const AcceptEntry& entry) {
  const auto parameter = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto found = entry.parameters.find(name);
    if (found == entry.parameters.end()) {
      return std::nullopt;
    }
    return found->second;
  };
  if (entry.type == "application" && entry.subtype == "vnd.google.protobuf" &&
      parameter("proto") == "io.prometheus.client.MetricFamily") {
    const auto encoding = parameter("encoding");
    if (encoding == "delimited") {
      return ExpositionFormat::protoDelimited;
    }
    if (encoding == "text") {
      return ExpositionFormat::protoText;
    }
    if (encoding == "compact-text") {
      return ExpositionFormat::protoCompactText;
    }
    // Selecting nothing lets negotiateFormat go on to the next entry instead of settling for the
    // text format at once.
    return std::nullopt;
  }
  if (entry.type == "text" && entry.subtype == "plain") {
    const auto version = parameter("version");
    if (!version || version->empty() || *version == "0.0.4") {
      return ExpositionFormat::text;
    }
  }
  return std::nullopt;
}

}  // namespace

ExpositionFormat negotiateFormat(std::string_view accept) {
  std::vector<AcceptEntry> entries;
  forEachPiece(accept, ',', [&](std::string_view part) {
    if (auto entry = parseEntry(part)) {
      entries.push_back(std::move(*entry));
    }
  });
  // The sort must be stable, because entries of equal weight are to keep their header order. With
  // weights 0.3, 0.7, 0.7 the second entry is tried first, then the third, then the first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AcceptEntry& a, const AcceptEntry& b) { return a.weight > b.weight; });
  for (const auto& entry : entries) {
    // A weight of 0 only puts an entry last; it can still be chosen when nothing before it selects
    // a format.
    if (auto format = formatSelectedBy(entry)) {
      return *format;
    }
  }
  return ExpositionFormat::text;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  bool accepted = false;
  forEachPiece(acceptEncoding, ',', [&](std::string_view part) {
    const auto coding = trimWhiteSpace(part);
    // The semicolon in the prefix is what keeps "gzipped" out while "gzip;q=0" is let in.
    if (coding == "gzip" || coding.starts_with("gzip;")) {
      accepted = true;
    }
  });
  return accepted;
}

}  // namespace mailtally::metrics
