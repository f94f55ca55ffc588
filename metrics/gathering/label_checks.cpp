/*
 * Validates a record's labels and brings them into name order, or returns an error that shows the
 * whole record. One pass in list order checks names and values, and sorting follows only if the
 * list needs it. The first failed check decides the message, so the order of the checks is part of
 * the result.
 */
#include "metrics/gathering/label_checks.h"

#include <algorithm>
#include <vector>

#include "metrics/model/names.h"
#include "metrics/model/protobuf_text.h"
#include "platform/base/text.h"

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

}  // namespace

std::string bracedRecord(const Metric& metric) {
  // The compact text ends in a space after its last field, so just the brace is added: {
  // label:<name:"user" value:"al" > untyped:<value:1000 > }.
  std::string text = " { ";
  appendCompactText(text, metric);
  text += '}';
  return text;
}

Result<LabelSet> checkedSortedLabels(std::string_view familyName, const Metric& metric) {
  const bool isSummary = metric.valueKind == ValueKind::summary;
  const LabelPair* previous = nullptr;
  for (const auto& pair : metric.label) {
    if (previous && previous->name == pair.name) {
      return repeatedNameError(familyName, metric, pair.name);
    }
    if (!isValidLabelName(pair.name)) {
      return labelError(familyName, metric, "has a label with an invalid name: " + pair.name);
    }
    if (isSummary && pair.name == kQuantileLabel) {
      return labelError(familyName, metric,
                        "must not have an explicit " + quote(kQuantileLabel) + " label");
    }
    if (!isValidUtf8(pair.value)) {
      return labelError(familyName, metric,
                        "has a label named " + quote(pair.name) +
                            " whose value is not utf8: " + quote(pair.value));
    }
    previous = &pair;
  }
  const auto pairs = metric.label.pairs();
  // In a sorted list equal names are neighbours, and the loop has ruled those out, so no second
  // search is needed here.
  if (std::is_sorted(pairs.begin(), pairs.end(), byName)) {
    return metric.label;
  }
  std::vector<LabelPair> sorted(pairs.begin(), pairs.end());
  std::sort(sorted.begin(), sorted.end(), byName);
  // Catches what the loop cannot: a, b, a has no equal neighbours until sorting makes it a, a, b.
  const auto repeat =
      std::adjacent_find(sorted.begin(), sorted.end(),
                         [](const LabelPair& a, const LabelPair& b) { return a.name == b.name; });
  if (repeat != sorted.end()) {
    return repeatedNameError(familyName, metric, repeat->name);
  }
  return LabelSet(std::move(sorted));
}

}  // namespace mailtally::metrics
