/*
 * Checks whether a gathered record's kind and labels fit a family, with free functions that keep
 * no state between calls. checkedSortedLabels puts each name to labelNameFault and each value to
 * labelValuePasses, and turns the first fault into an error that shows the record.
 * namesPassInOrder puts the same labelNameFault to a bare list of names, so table columns and
 * single records meet one rule. sameLabels and labelsHash go by position and therefore need the
 * sorted list that results.
 */
#include "metrics/gathering/family_rules.h"

#include <algorithm>
#include <vector>

#include "metrics/model/hash.h"
#include "metrics/model/names.h"
#include "metrics/model/protobuf_text.h"

namespace mailtally::metrics {
namespace {

constexpr std::string_view kQuantileLabel = "quantile";

bool byName(const LabelPair& a, const LabelPair& b) {
  return a.name < b.name;
}

Error labelError(std::string_view familyName, const Metric& metric, std::string_view problem) {
  return Error("collected metric " + quote(familyName) + bracedRecord(metric) + " " +
               std::string(problem));
}

Error repeatedNameError(std::string_view familyName, const Metric& metric,
                        const std::string& name) {
  return labelError(familyName, metric, "has two or more labels with the same name: " + name);
}

// Stops at the first name that fails or does not follow its predecessor: b, a, b ends at a. An
// empty list passes, and so does "quantile", since the names are judged as those of a plain
// record.
template <typename Names>
bool namesPassInOrder(const Names& names) {
  std::string_view previous;
  bool first = true;
  for (const std::string_view name : names) {
    // Ascending: the per-sample checks would not sort these either.
    if (labelNameFault(first ? nullptr : &previous, name, false) != LabelNameFault::none ||
        (!first && !(previous < name))) {
      return false;
    }
    previous = name;
    first = false;
  }
  return true;
}

// Takes zero for each byte past the end: "ab" from 0 gives 0x6162000000000000.
std::uint64_t bigEndian(std::string_view text, std::size_t from) {
  std::uint64_t number = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed and
    // overwrite the higher bits.
    number = (number << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return number;
}

}  // namespace

std::optional<FamilyKind> familyKindOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::gauge:
      return FamilyKind{MetricType::GAUGE, "should be a Gauge"};
    case ValueKind::counter:
      return FamilyKind{MetricType::COUNTER, "should be a Counter"};
    case ValueKind::summary:
      return FamilyKind{MetricType::SUMMARY, "should be a Summary"};
    case ValueKind::untyped:
      return FamilyKind{MetricType::UNTYPED, "should be Untyped"};
    case ValueKind::histogram:
      return FamilyKind{MetricType::HISTOGRAM, "should be a Histogram"};
    case ValueKind::none:
      break;
  }
  return std::nullopt;
}

std::optional<PlainKind> plainKindOf(MetricKind kind) {
  const std::optional<ValueKind> valueKind = valueKindOf(kind);
  if (!valueKind) {
    return std::nullopt;
  }
  // Reading the type unchecked relies on valueKindOf not returning ValueKind::none, for which
  // familyKindOf has no answer.
  return PlainKind{*valueKind, familyKindOf(*valueKind)->type};
}

std::string bracedRecord(const Metric& metric) {
  std::string text = " { ";
  appendCompactText(text, metric);
  text += '}';
  return text;
}

Result<LabelSet> checkedSortedLabels(std::string_view familyName, const Metric& metric) {
  const bool isSummary = metric.valueKind == ValueKind::summary;
  std::string_view previous;
  bool first = true;
  for (const auto& pair : metric.label) {
    switch (labelNameFault(first ? nullptr : &previous, pair.name, isSummary)) {
      case LabelNameFault::none:
        break;
      case LabelNameFault::repeated:
        return repeatedNameError(familyName, metric, pair.name);
      case LabelNameFault::invalid:
        return labelError(familyName, metric, "has a label with an invalid name: " + pair.name);
      case LabelNameFault::explicitQuantile:
        return labelError(familyName, metric,
                          "must not have an explicit " + quote(kQuantileLabel) + " label");
    }
    if (!labelValuePasses(pair.value)) {
      return labelError(familyName, metric,
                        "has a label named " + quote(pair.name) +
                            " whose value is not utf8: " + quote(pair.value));
    }
    previous = pair.name;
    first = false;
  }
  const auto pairs = metric.label.pairs();
  // is_sorted lets equal neighbours through, but the loop above has refused those, so a set
  // returned here is strictly ascending.
  if (std::is_sorted(pairs.begin(), pairs.end(), byName)) {
    return metric.label;
  }
  std::vector<LabelPair> sorted(pairs.begin(), pairs.end());
  std::sort(sorted.begin(), sorted.end(), byName);
  // The loop saw neighbours in list order only, so b, a, b got past it; sorted to a, b, b, the
  // repeat shows.
  const auto repeat =
      std::adjacent_find(sorted.begin(), sorted.end(),
                         [](const LabelPair& a, const LabelPair& b) { return a.name == b.name; });
  if (repeat != sorted.end()) {
    return repeatedNameError(familyName, metric, repeat->name);
  }
  return LabelSet(std::move(sorted));
}

LabelNameFault labelNameFault(const std::string_view* previous, std::string_view name,
                              bool onSummary) {
  // Null marks the first name; an empty view instead would make an empty first name count as a
  // repeat.
  if (previous && *previous == name) {
    return LabelNameFault::repeated;
  }
  if (!isValidLabelName(name)) {
    return LabelNameFault::invalid;
  }
  if (onSummary && name == kQuantileLabel) {
    return LabelNameFault::explicitQuantile;
  }
  return LabelNameFault::none;
}

bool labelNamesPassInOrder(std::span<const std::string_view> names) {
  return namesPassInOrder(names);
}

bool labelNamesPassInOrder(std::span<const std::string> names) {
  return namesPassInOrder(names);
}

bool labelValuePasses(std::string_view value) {
  return isValidUtf8(value);
}

// Equal prefixes do not prove equal values: "a" and "a" followed by a zero byte give the same
// numbers, so a tie needs the full comparison.
ValuePrefix valuePrefix(std::string_view value) {
  return {bigEndian(value, 0), bigEndian(value, 8)};
}

bool sameLabels(const LabelSet& a, const LabelSet& b) {
  if (a.sharesPairsWith(b)) {
    return true;
  }
  // The sizes must agree before a's positions are used to index b.
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name) {
      return false;
    }
  }
  return compareLabelValues(PairValues{a.pairs().data()}, PairValues{b.pairs().data()}, a.size()) ==
         0;
}

// Fields enter in list order, so the same pairs unsorted could hash differently and a duplicate
// would be missed.
std::uint64_t labelsHash(const LabelSet& labels) {
  Fnv1aHasher hasher;
  for (const auto& pair : labels) {
    hasher.addField(pair.name);
    hasher.addField(pair.value);
  }
  return hasher.value();
}

}  // namespace mailtally::metrics
