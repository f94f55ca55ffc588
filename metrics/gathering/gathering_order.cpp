#include "metrics/gathering/gathering_order.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "metrics/gathering/family_rules.h"
#include "metrics/gathering/tuning.h"

namespace mailtally::metrics {
namespace {

// A run's label values, reached without the indirections of its LabelSet, with the first
// sixteen bytes of its first value as big-endian numbers: most comparisons end on those alone.
// It also carries the run's place in the log, so that the runs can be walked in order without
// going back to them.
struct RunKey {
  const LabelPair* pairs;
  std::uint32_t size;
  ValuePrefix prefix;
  const LabelSet* labels;
  std::size_t firstRecord;
  std::size_t endRecord;
};

RunKey keyOf(const LabelSet& labels) {
  const auto pairs = labels.pairs();
  RunKey key{pairs.data(), static_cast<std::uint32_t>(pairs.size()), {}, nullptr, 0, 0};
  if (!pairs.empty()) {
    key.prefix = valuePrefix(pairs[0].value);
  }
  return key;
}

int compareRuns(const RunKey& a, const RunKey& b) {
  if (a.size != b.size) {
    return a.size < b.size ? -1 : 1;
  }
  if (a.prefix != b.prefix) {
    return a.prefix < b.prefix ? -1 : 1;
  }
  return compareLabelValues(PairValues{a.pairs}, PairValues{b.pairs}, a.size);
}

struct RunOrder {
  std::vector<RunKey> runs;  // by label values
  bool hasTies = false;      // two runs with equal label values
};

// The label strings are compared once per run, not once per record of every family: a table row
// is one run whatever its number of columns.
RunOrder orderRuns(const std::deque<LabelRun>& runs, std::size_t recordCount) {
  RunOrder order;
  order.runs.reserve(runs.size());
  for (std::size_t run = 0; run < runs.size(); ++run) {
    RunKey& key = order.runs.emplace_back(keyOf(runs[run].labels));
    key.labels = &runs[run].labels;
    key.firstRecord = runs[run].firstRecord;
    key.endRecord = run + 1 < runs.size() ? runs[run + 1].firstRecord : recordCount;
  }
  const auto less = [](const RunKey& a, const RunKey& b) { return compareRuns(a, b) < 0; };
  if (!std::is_sorted(order.runs.begin(), order.runs.end(), less)) {
    std::sort(order.runs.begin(), order.runs.end(), less);
  }
  for (std::size_t k = 1; k < order.runs.size() && !order.hasTies; ++k) {
    order.hasTies = compareRuns(order.runs[k - 1], order.runs[k]) == 0;
  }
  return order;
}

// A copy of the labels made in result order: whoever reads the families record by record (an
// encoder writing label names and values) then walks memory in sequence instead of jumping to
// wherever each table row was built.
LabelSet relocated(const LabelSet& labels) {
  const auto pairs = labels.pairs();
  return LabelSet(std::vector<LabelPair>(pairs.begin(), pairs.end()));
}

// Each family holds at most one record of a run (a second would be a duplicate), so taking the
// runs in order fills every family in order. One run's records lie together in the log.
void distributeRecords(std::span<FamilyUnderConstruction* const> familiesByNumber,
                       const RunOrder& order, RecordLog& log) {
  const LabelSet* original = nullptr;
  LabelSet labels;
  for (std::size_t k = 0; k < order.runs.size(); ++k) {
    if (k + tuning::kPrefetchRunsAhead < order.runs.size()) {
      log.prefetch(order.runs[k + tuning::kPrefetchRunsAhead].firstRecord);
    }
    const RunKey& run = order.runs[k];
    if (!original || !original->sharesPairsWith(*run.labels)) {
      labels = relocated(*run.labels);
    }
    // The originals stay until every copy is made: freed one by one, each would hand its memory
    // straight to the next copy, back where the rows were built.
    original = run.labels;
    for (std::size_t i = run.firstRecord; i < run.endRecord; ++i) {
      FamilyUnderConstruction& family = *familiesByNumber[log.familyAt(i)];
      log.moveInto(family.metrics.emplace_back(), i, labels, family.valueKind);
    }
  }
}

// Records of equal label values (possible only under different label names) go by timestamp, one
// with a timestamp before one without.
void orderTiesByTimestamp(std::vector<Metric>& metrics) {
  // Neighbours mostly differ in their first value, so this is a direct comparison rather than
  // one of sort keys.
  const auto equalValues = [](const Metric& a, const Metric& b) {
    if (a.label.sharesPairsWith(b.label)) {
      return true;
    }
    if (a.label.size() != b.label.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.label.size(); ++i) {
      if (a.label[i].value != b.label[i].value) {
        return false;
      }
    }
    return true;
  };
  const auto earlier = [](const Metric& x, const Metric& y) {
    if (x.hasTimestamp != y.hasTimestamp) {
      return x.hasTimestamp;
    }
    return x.hasTimestamp && x.timestampMs < y.timestampMs;
  };
  for (auto begin = metrics.begin(); begin != metrics.end();) {
    auto end = std::next(begin);
    while (end != metrics.end() && equalValues(*begin, *end)) {
      ++end;
    }
    // Most groups are one record; stable_sort would still fetch a scratch buffer for each.
    if (std::next(begin) != end) {
      std::stable_sort(begin, end, earlier);
    }
    begin = end;
  }
}

}  // namespace

std::vector<MetricFamily> sortFamilies(std::span<FamilyUnderConstruction* const> familiesByNumber,
                                       const std::deque<LabelRun>& runs, RecordLog& log,
                                       bool timestamps) {
  const RunOrder order = orderRuns(runs, log.size());
  for (FamilyUnderConstruction* family : familiesByNumber) {
    family->metrics.reserve(family->recordCount);
  }
  distributeRecords(familiesByNumber, order, log);
  log = RecordLog();

  std::vector<FamilyUnderConstruction*> byName;
  for (FamilyUnderConstruction* family : familiesByNumber) {
    if (!family->metrics.empty()) {
      byName.push_back(family);
    }
  }
  std::sort(byName.begin(), byName.end(),
            [](const FamilyUnderConstruction* a, const FamilyUnderConstruction* b) {
              return a->name < b->name;
            });
  std::vector<MetricFamily> result;
  result.reserve(byName.size());
  for (FamilyUnderConstruction* family : byName) {
    if (order.hasTies && timestamps) {
      orderTiesByTimestamp(family->metrics);
    }
    MetricFamily& out = result.emplace_back();
    out.name = family->name;  // the family map is keyed by views of it
    out.help = family->help;
    out.type = family->type;
    out.metric = std::move(family->metrics);
  }
  return result;
}

}  // namespace mailtally::metrics
