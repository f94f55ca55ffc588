#pragma once

// The rules a gathered sample must pass to join its family, in one place for both ways of
// gathering: the per-sample checks apply them to every sample, the table builder to a table's
// columns once and to each row's label values, and the choice to replay a gathering cell by cell
// follows from where the two could disagree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "metrics/model/family.h"
#include "metrics/model/label_set.h"
#include "metrics/model/sample.h"
#include "platform/base/result.h"
#include "platform/base/text.h"

namespace mailtally::metrics {

// --- Kinds ---

// The family type a record of this value kind gives, and how a record that does not fit such a
// family is told; none for a record without a value.
struct FamilyKind {
  MetricType type;
  const char* expectation;
};
std::optional<FamilyKind> familyKindOf(ValueKind kind);

// What a fixed value of this kind becomes: its record's value kind and its family's type. None
// for a kind without a plain record, which writing the sample reports.
struct PlainKind {
  ValueKind valueKind;
  MetricType type;
};
std::optional<PlainKind> plainKindOf(MetricKind kind);

// --- Names ---

// A new family is checked against these other families: the same name, the summary whose
// reserved name it would be, and for a summary its own reserved names. Calls `visit` with each
// name and what the rule needs that family to be.
enum class NameRelation { sameName, summaryBase, reservedBySummary };
template <typename Visit>
void forEachRelatedName(std::string_view name, MetricType type, Visit&& visit) {
  constexpr std::string_view kSuffixes[] = {"_count", "_sum"};
  visit(name, NameRelation::sameName);
  for (const std::string_view suffix : kSuffixes) {
    if (name.ends_with(suffix)) {
      visit(name.substr(0, name.size() - suffix.size()), NameRelation::summaryBase);
    }
  }
  if (type == MetricType::SUMMARY) {
    for (const std::string_view suffix : kSuffixes) {
      visit(std::string(name) + std::string(suffix), NameRelation::reservedBySummary);
    }
  }
}

// The error for a new family of this name and type given the families already there (`typeOf`
// gives a family's type by name, or none); none when it may be created.
template <typename TypeOf>
std::optional<Error> newFamilyNameError(std::string_view name, MetricType type, TypeOf&& typeOf);

// --- Labels ---

// Checks the labels in list order, each against the one before it: a repeated name, an invalid
// name, an explicit "quantile" label on a summary, a value that is not UTF-8. Returns the labels
// sorted by name: the record's own set when it is sorted already, else a sorted copy (in which a
// repeated name is looked for once more, since only there do repeats stand side by side).
Result<LabelSet> checkedSortedLabels(std::string_view familyName, const Metric& metric);

// What is wrong with a label name after `previous` (null for the first), checked in this
// order; none when it passes. A value is checked apart, with labelValuePasses.
enum class LabelNameFault { none, repeated, invalid, explicitQuantile };
LabelNameFault labelNameFault(const std::string_view* previous, std::string_view name,
                              bool onSummary);

// Whether label names, in this order, pass those checks for a plain record and need no sorting:
// valid and strictly ascending. A table checks its names this way once.
bool labelNamesPassInOrder(std::span<const std::string_view> names);
bool labelNamesPassInOrder(std::span<const std::string> names);
// Whether a label value passes.
bool labelValuePasses(std::string_view value);

// " { " + the record's compact text + "}": how messages show a record after its family name.
std::string bracedRecord(const Metric& metric);

// --- Order and duplicates ---

// The first sixteen bytes of a label value as two big-endian numbers, zero-padded so that a
// shorter text sorts first as in byte order: most comparisons of label values end on these.
struct ValuePrefix {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  auto operator<=>(const ValuePrefix&) const = default;
};
ValuePrefix valuePrefix(std::string_view value);

// Label values position by position in byte order, the first difference deciding; both lists
// of the same length. Records of one family with equal label names are put in this order, and
// compare equal exactly when they are duplicates.
template <typename A, typename B>
int compareLabelValues(const A& a, const B& b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (const int c = std::string_view(a[i]).compare(std::string_view(b[i])); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

// The values of label pairs, indexed as compareLabelValues reads them.
struct PairValues {
  const LabelPair* pairs;
  const std::string& operator[](std::size_t i) const { return pairs[i].value; }
};

// Whether two sorted label lists make two samples of one family duplicates: the same names and
// values that compare equal, as a table's rows do. Hashes only find the candidates: two
// different lists can have equal hashes.
bool sameLabels(const LabelSet& a, const LabelSet& b);

// The hash under which the duplicate check files a sorted label list.
std::uint64_t labelsHash(const LabelSet& labels);

// --- Template definitions ---

template <typename TypeOf>
std::optional<Error> newFamilyNameError(std::string_view name, MetricType type, TypeOf&& typeOf) {
  std::optional<Error> error;
  forEachRelatedName(name, type, [&](std::string_view other, NameRelation relation) {
    if (error) {
      return;
    }
    const std::optional<MetricType> otherType = typeOf(other);
    if (relation == NameRelation::summaryBase && otherType == MetricType::SUMMARY) {
      error = Error("collected metric named " + quote(name) +
                    " collides with previously collected summary named " + quote(other));
    } else if (relation == NameRelation::reservedBySummary && otherType) {
      error = Error("collected histogram or summary named " + quote(name) +
                    " collides with previously collected metric named " + quote(other));
    }
  });
  return error;
}

}  // namespace mailtally::metrics
